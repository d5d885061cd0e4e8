/*
 * Makes a throwaway certificate authority and a server certificate with OpenSSL and returns them
 * as PEM text. TestCa::make() builds each certificate in the same order: fields first, then
 * extensions, then the signature, because the signature covers everything before it. The
 * authority's certificate is also written to a file for clients that load their trust from disk.
 * of_process() wraps this in a static, so one authority serves the whole process.
 */
#include "test_ca.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace hw::test {
namespace {

// One deleter for three OpenSSL types; the pointer type picks the overload.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

// Both certificates must already hold what the value refers to: "hash" reads the public key of
// `cert`, and "keyid:always" reads the subject key identifier of `issuer`.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate; the caller adds extensions and signs it. Without an issuer the
// certificate names itself as issuer, as a root does.
Cert make_cert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuer_key) {
  Cert c(X509_new());
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 86400);
  X509_set_pubkey(c.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(c.get(), X509_get_subject_name(issuer ? issuer : c.get()));
  (void)issuer_key;
  return c;
}

std::string pem_of(X509* c) {
  std::unique_ptr<BIO, Free> b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), c);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b.get(), &data);
  // The data belongs to the BIO, so it is copied before `b` frees it.
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* k) {
  std::unique_ptr<BIO, Free> b(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and loads without a password.
  PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

TestCa TestCa::make(const std::filesystem::path& dir, const std::vector<std::string>& dns_names,
                    const std::vector<std::string>& ip_addresses) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  check(ca_key && server_key, "key");

  Cert ca = make_cert(ca_key.get(), "HallWerk Test CA", 1, nullptr, nullptr);
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

  Cert server = make_cert(server_key.get(), "HallWerk test relay", 2, ca.get(), ca_key.get());
  std::string san;
  for (const auto& d : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  add_ext(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_ext(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (!san.empty()) add_ext(server.get(), ca.get(), NID_subject_alt_name, san);
  check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");

  TestCa out;
  out.ca_pem = pem_of(ca.get());
  out.server_cert_pem = pem_of(server.get());
  out.server_key_pem = pem_of(server_key.get());
  std::filesystem::create_directories(dir);
  out.ca_file = dir / "test-ca.pem";
  // The temporary stream closes at the end of the statement, so the file is flushed before make()
  // returns.
  std::ofstream(out.ca_file, std::ios::binary) << out.ca_pem;
  return out;
}

const TestCa& TestCa::of_process(const std::string& prefix) {
  struct Held {
    std::filesystem::path dir;
    TestCa ca;
    ~Held() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  // Only the first call's prefix counts; later calls get the same authority. The lambda's result
  // is built in place, so no temporary Held is destroyed and takes the folder with it.
  static const Held held = [&] {
    auto dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
    auto ca = make(dir, {"localhost"}, {"127.0.0.1"});
    return Held{std::move(dir), std::move(ca)};
  }();
  return held.ca;
}

}  // namespace hw::test
