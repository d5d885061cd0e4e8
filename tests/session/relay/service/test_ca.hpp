// A certificate authority made at test time, and a server certificate it signs,
// for the test relay's TLS. Nothing of it outlives the test run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hw::test {

struct TestCa {
  std::string ca_pem;           // the authority's certificate
  std::string server_cert_pem;  // the server's certificate, signed by the authority
  std::string server_key_pem;
  std::filesystem::path ca_file;  // ca_pem written into `dir`

  // A fresh authority (P-256) and a server certificate for the given names and
  // addresses, valid from an hour ago for a day.
  static TestCa make(const std::filesystem::path& dir, const std::vector<std::string>& dns_names,
                     const std::vector<std::string>& ip_addresses);

  // One authority for the whole test process (for localhost and 127.0.0.1), made at first
  // use in `<temp>/<prefix><pid>` and removed with that folder when the process exits.
  static const TestCa& of_process(const std::string& prefix);
};

}  // namespace hw::test
