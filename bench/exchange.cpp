// Exchange files at size: a topic tree of 5,000 questions on a database file whose texts
// refer to 200 MB of images (200 files of 1 MiB, incompressible), exported to a .hwx and
// imported into a fresh database file. Beside it, in the same run and on the same files:
// libzip alone zipping the images with the same document text (the document deflated,
// the images stored) and unzipping that archive into a folder. Each side runs in a child
// process of its own, so its peak resident memory is its own, and starts when what the
// phase before wrote is on disk; a child that only opens the store gives the base those
// peaks stand on. The import and the unzip run in turns, five rounds each, every one
// with its archive read into the page cache first and what an earlier round wrote
// removed before its clock starts, so that neither side pays for the disk's reading or
// an earlier round's files; the ratio is that of each side's fastest round. The
// import's clock starts with its store open, as the program imports into the store it
// has open (the open is the base's figure). TMPDIR=/dev/shm puts every file on tmpfs:
// no side waits for the disk at all.
//
// Three runs on a shared machine (15 processors, load about 30 from other builds, files
// on an ext4 disk, not tmpfs): import 585, 598, 588 ms against unzip 246, 234, 291 ms,
// 2.02x to 2.56x; of the import the rows 428 to 465 ms, the images' last flush 55 to
// 96 ms. One syncfs of the media folder's file system in place of the flush per image
// measured 2.28x to 3.11x there (its flush waited for the other writers' pages on the
// same disk, up to 250 ms): the rows, not the flushes, are the import's cost here.
// Of a question's row most was reading its record again and checking it (the JSON values
// built, dumped and read again by the checks), not SQLite: those now run ahead on other
// threads, and let go there (freeing a question's parsed values on the rows' thread
// took more than its row). Three runs after, on /work (ext4, load about 30): import 509,
// 436, 389 ms against unzip 252, 264, 226 ms, 2.02x, 1.65x, 1.72x (medians of the rounds
// 1.88x, 1.79x, 2.01x); the rows 306, 283, 240 ms (403 in the run before, 428 to 465
// above), and now the images' rest and flush after them 82 to 128 ms: the images'
// thread (hashing, reading, writing) is what the import waits for last.
//
// The plain unzip leaves its files in the page cache; the import has its images and rows
// on the disk before it answers. So the unzip runs a second time in each round the way
// the import makes its files last (each file's writeback started as it is written, all
// flushed eight at a time at the end, then the folder), and both ratios are printed. On
// /work (ext4 on a virtual disk that takes 530 to 650 MB/s: dd of 210 MiB with
// fdatasync 0.39 to 0.42 s, four writers at once 0.37 s) the 210 MB of images alone keep
// the disk busy some 330 ms: staged by about 100 ms, flushed by 320 to 380 ms, the rows
// done at 200 to 260 ms meanwhile (a timeline of one import at load 5 to 9), so a durable
// import cannot come within 1.5x of an unzip that writes nothing to the disk (180 to
// 250 ms there). After the images, the rows' commit took 50 to 90 ms, half of it copying
// the log into the database and syncing that: left to a later commit now (the log is
// synced at the commit), the commit takes 25 to 35 ms. strace -c of one import: 212
// fdatasync (200 images, the log, the database), 12,765 pwrite (the log's pages, some
// written again when SQLite's 2 MB cache spills; the statement journals of the batched
// inserts, in a temporary file that is never synced). A larger cache or statement
// journals in memory measured no faster within the spread, and the cache would raise the
// import's peak. Three runs at load 32 to 38 (others' builds on the same processors and
// disk): import 612, 503, 531 ms against unzip 259, 283, 311 ms, 2.36x, 1.78x, 1.71x
// (medians 2.08x, 1.63x, 1.91x); against the durable unzip 510, 481, 449 ms, 1.20x,
// 1.04x, 1.18x (medians 1.29x, 1.19x, 1.27x). Loaded like that, the rows (367 to 439 ms)
// are what the import waits for, not the disk. Three runs at load 12 to 16: import 326,
// 404, 446 ms against unzip 167, 209, 181 ms, 1.96x, 1.93x, 2.47x (medians 1.60x, 1.60x,
// 2.55x); against the durable unzip 398, 458, 376 ms, 0.82x, 0.88x, 1.19x (medians 0.77x,
// 0.88x, 1.11x); processor ms 605 to 664 against 166 to 209. On tmpfs in the same hour:
// import 164 ms against unzip 282 ms, 0.58x (medians 0.76x).
//
//   [TMPDIR=folder] bench_exchange [questions] [images]
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "cpus.hpp"
#include "smoke.hpp"
#include "hwx/hwx.hpp"
#include "store/core/store.hpp"
#include "store/questions/questions.hpp"
#include "store/transfer/transfer.hpp"
#include "util/sha256.hpp"

using namespace hw;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImageBytes = 1u << 20;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_exchange: %s\n", what.c_str());
  std::exit(1);
}

struct Run {
  double ms = 0;
  long peak_kib = 0;
  double cpu_ms = 0;  // processor time of all its threads within the clock
};

// Runs this program again as `--child <phase> <dir>`: a fresh process whose peak resident
// size (VmHWM of its own address space; the rusage figure would carry the forked parent's
// over the exec) is that phase's own. Returns its wall time and that peak, both written by
// the child.
Run in_child(const fs::path& dir, const char* phase) {
  const fs::path timing = dir / "timing";
  // What the phase before wrote is on disk first, so that no phase pays for another's
  // writeback.
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); fd >= 0) {
    (void)::syncfs(fd);
    ::close(fd);
  }
  const pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    const std::string d = dir.string();
    ::execl("/proc/self/exe", "bench_exchange", "--child", phase, d.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die(std::string("the child ") + phase + " failed");
  Run r;
  std::ifstream(timing) >> r.ms >> r.peak_kib >> r.cpu_ms;
  return r;
}

std::unique_ptr<store::Store> open_store(const fs::path& file) {
  auto s = store::Store::open(file);
  if (!s) die(s.error().message);
  return std::move(*s);
}

// The source installation: images in media/, 50 topics of questions, each question
// referring to one image.
void build_source(const fs::path& dir, int questions, int images) {
  fs::create_directories(dir / "media");
  std::mt19937_64 rng(7);
  std::vector<std::string> names;
  std::string bytes(kImageBytes, '\0');
  for (int i = 0; i < images; ++i) {
    for (std::size_t k = 0; k < bytes.size(); k += 8) {
      const std::uint64_t v = rng();
      std::memcpy(bytes.data() + k, &v, 8);
    }
    // Random bytes behind PNG's signature: the import refuses an image whose bytes are not its type.
    std::memcpy(bytes.data(), "\x89PNG\r\n\x1a\n", 8);
    names.push_back(util::sha256_hex(bytes) + ".png");
    std::ofstream(dir / "media" / names.back(), std::ios::binary) << bytes;
  }
  auto s = open_store(dir / "hallwerk.db");
  auto r = s->with_lock([&](store::Connection& c) -> Result<void> {
    HW_TRY(tx, store::Transaction::begin(c));
    HW_TRY(root, store::questions::insert_topic(c, std::nullopt, "Bench"));
    std::int64_t topic = root;
    for (int i = 0; i < questions; ++i) {
      if (i % 100 == 0) {
        HW_TRY(t, store::questions::insert_topic(c, root, fmt::format("Kapitel {}", i / 100 + 1)));
        topic = t;
      }
      store::questions::QuestionInput in;
      in.topic_id = topic;
      in.qtype = "mc_single";
      in.title = fmt::format("Frage {}", i + 1);
      in.body_md = fmt::format("Welche Aussage trifft zu? ![Abbildung](media/{})", names[i % names.size()]);
      in.options_json =
          R"({"choices":[{"id":"a","text_md":"Erste Aussage"},{"id":"b","text_md":"Zweite Aussage"},)"
          R"({"id":"c","text_md":"Dritte Aussage"}],"correct":["b"]})";
      in.solution_md = "Die zweite Aussage.";
      HW_CHECK(store::questions::insert_question(c, in));
    }
    HW_CHECK(tx.commit());
    return {};
  });
  if (!r) die(r.error().message());
}

void libzip_pack(const fs::path& target, const std::string& doc, const fs::path& media,
                 const std::vector<std::string>& names) {
  int err = 0;
  zip_t* z = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) die("zip_open");
  const zip_int64_t d = zip_file_add(z, "export.json", zip_source_buffer(z, doc.data(), doc.size(), 0), 0);
  zip_set_file_compression(z, d, ZIP_CM_DEFLATE, 0);
  for (const auto& n : names) {
    const zip_int64_t i = zip_file_add(z, ("media/" + n).c_str(), zip_source_file(z, (media / n).c_str(), 0, 0), 0);
    zip_set_file_compression(z, i, ZIP_CM_STORE, 0);
  }
  if (zip_close(z) != 0) die("zip_close");
}

// Unpacks every entry into `into`; with `sync` each file is flushed to disk before the next;
// with `hash` each entry's SHA-256 is taken too. With both it does what the import must do
// with every image it keeps: name it by its digest and have it on disk before the commit.
void libzip_unpack(const fs::path& archive, const fs::path& into, bool sync, bool hash = false) {
  fs::create_directories(into);
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!z) die("zip_open for reading");
  std::string buf;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    buf.resize(st.size);
    zip_file_t* f = zip_fopen_index(z, i, 0);
    if (!f || zip_fread(f, buf.data(), st.size) != static_cast<zip_int64_t>(st.size)) die("zip_fread");
    zip_fclose(f);
    if (hash && util::sha256_hex(buf).empty()) die("sha256");
    const fs::path out = into / fs::path(st.name).filename();
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) die("write");
    if (sync && ::fsync(fd) != 0) die("fsync");
    ::close(fd);
  }
  zip_discard(z);
}

// The unzip with the durability the import gives its images, in the fastest way this
// machine offers it: each file's writeback started as it is written, and at the end all
// of them flushed, eight at a time (so the file system commits many in one journal
// commit), then the folder, so that their names last too.
void libzip_unpack_durable(const fs::path& archive, const fs::path& into) {
  fs::create_directories(into);
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!z) die("zip_open for reading");
  std::string buf;
  std::vector<fs::path> written;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    buf.resize(st.size);
    zip_file_t* f = zip_fopen_index(z, i, 0);
    if (!f || zip_fread(f, buf.data(), st.size) != static_cast<zip_int64_t>(st.size)) die("zip_fread");
    zip_fclose(f);
    written.push_back(into / fs::path(st.name).filename());
    const int fd = ::open(written.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) die("write");
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
  }
  zip_discard(z);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < written.size();) {
      const int fd = ::open(written[k].c_str(), O_RDONLY);
      if (fd < 0 || ::fdatasync(fd) != 0) die("fdatasync");
      ::close(fd);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  const int dfd = ::open(into.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd < 0 || ::fsync(dfd) != 0) die("fsync of the folder");
  ::close(dfd);
}

// Reads `file` once, so that its pages are in the page cache.
void into_cache(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("open " + file.string());
  std::vector<char> buf(1 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The peak resident size of this process's address space, in KiB.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

// One phase, in a process of its own; its time goes to <dir>/timing, the time of its
// document step (building or reading and applying) to <dir>/timing-document.
int child(const std::string& phase, const fs::path& dir) {
  const fs::path src = dir / "source";
  // Outside the clock: what an earlier round wrote, and the archive's reading from disk.
  std::unique_ptr<store::Store> target;
  if (phase == "import") {
    const fs::path to = dir / "target";
    fs::remove_all(to);
    fs::create_directories(to / "media");
    target = open_store(to / "hallwerk.db");
    into_cache(dir / "export.hwx");
  } else if (phase.rfind("unzip", 0) == 0) {
    fs::remove_all(dir / "unzipped");
    into_cache(dir / "libzip.zip");
  }
  const double cpu0 = hw::bench::process_cpu_ms();
  const auto t0 = Clock::now();
  double document_ms = 0;
  double media_ms = 0;
  double flush_ms = 0;
  if (phase == "base") {
    (void)open_store(src / "hallwerk.db");
  } else if (phase == "export") {
    // As the export command does: the document written while the rows are read, then packed.
    auto s = open_store(src / "hallwerk.db");
    auto w = hwx::write_file(
        dir / "export.hwx",
        [&](store::transfer::DocumentWriter& dw) -> Result<std::vector<std::string>> {
          HW_TRY(written, store::transfer_write_topics(*s, std::nullopt, true, dw));
          document_ms = ms_since(t0);
          return written.media;
        },
        src / "media");
    if (!w) die(w.error().message());
    if (!w->missing.empty()) die("export failed");
  } else if (phase == "zip" || phase == "zip-sync") {
    std::ifstream in(dir / "document.json", std::ios::binary);
    const std::string doc((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(src / "media")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    libzip_pack(dir / "libzip.zip", doc, src / "media", names);
    if (phase == "zip-sync") {
      // What the export's rename does before it: the archive flushed to disk.
      const int fd = ::open((dir / "libzip.zip").c_str(), O_RDONLY);
      if (fd < 0 || ::fsync(fd) != 0) die("fsync");
      ::close(fd);
    }
  } else if (phase == "import") {
    const fs::path to = dir / "target";
    auto& s = target;
    auto f = hwx::open_file(dir / "export.hwx");
    if (!f) die(f.error().message());
    // As the import command does: the images staged beside the outline and the rows,
    // flushed and named just before the rows commit.
    hwx::MediaStaging staging(*f, to / "media");
    if (auto read = f->read_outline(); !read) die(read.error().message());
    const auto t1 = Clock::now();
    auto r = store::transfer_import(*s, f->text(), *f->outline(), std::nullopt, std::string("export.hwx"),
                                    {[&]() -> Result<void> {
                                       const auto t_flush = Clock::now();
                                       auto done = staging.commit();
                                       flush_ms = ms_since(t_flush);
                                       return done;
                                     },
                                     [&] { staging.take_back(); }});
    if (!r) die(staging.refusal_or(std::move(r.error())).message());
    document_ms = ms_since(t1) - flush_ms;
    media_ms = flush_ms;
  } else if (phase == "unzip" || phase == "unzip-sync" || phase == "unzip-hash-sync") {
    libzip_unpack(dir / "libzip.zip", dir / "unzipped", phase != "unzip", phase == "unzip-hash-sync");
  } else if (phase == "unzip-durable") {
    libzip_unpack_durable(dir / "libzip.zip", dir / "unzipped");
  } else {
    die("unknown phase " + phase);
  }
  std::ofstream(dir / "timing-document") << document_ms << ' ' << media_ms << ' ' << flush_ms;
  const double ms = ms_since(t0);
  const double cpu = hw::bench::process_cpu_ms() - cpu0;
  std::ofstream(dir / "timing") << ms << ' ' << peak_kib() << ' ' << cpu;
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
  const int questions = argc > 1 ? std::atoi(argv[1]) : hw::bench::sized(5000, 200);
  const int images = argc > 2 ? std::atoi(argv[2]) : hw::bench::sized(200, 4);
  // TMPDIR picks the disk the files go to (about five times the images' size).
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hw-bench-exchange-XXXXXX";
  if (!::mkdtemp(tmpl.data())) die("mkdtemp");
  const fs::path dir = tmpl;
  const fs::path src = dir / "source";
  build_source(src, questions, images);
  struct statfs fs_info{};
  const bool on_tmpfs = ::statfs(dir.c_str(), &fs_info) == 0 && fs_info.f_type == TMPFS_MAGIC;
  std::printf("exchange: %d questions, %d images of %zu KiB (%.0f MB), files on %s; load %s\n", questions, images,
              kImageBytes / 1024, images * kImageBytes / 1e6, on_tmpfs ? "tmpfs" : "disk", load().c_str());

  // The document text once, for the libzip side and the memory goal.
  std::size_t doc_size = 0;
  {
    auto s = open_store(src / "hallwerk.db");
    auto b = store::transfer_export_all_topics(*s);
    if (!b) die(b.error().message());
    const std::string doc = store::transfer::write_bundle(*b);
    doc_size = doc.size();
    std::ofstream(dir / "document.json", std::ios::binary) << doc;
  }
  double media_ms = 0;
  double flush_ms = 0;
  auto document_ms = [&] {
    double ms = 0;
    std::ifstream(dir / "timing-document") >> ms >> media_ms >> flush_ms;
    return ms;
  };
  const Run base = in_child(dir, "base");
  const Run exp = in_child(dir, "export");
  const double exp_doc = document_ms();
  const Run zip = in_child(dir, "zip");
  const Run zip_sync = in_child(dir, "zip-sync");
  // The import and its reference in turns. Each side's figure is its fastest round, since
  // other work on a shared machine only ever adds time; the medians' ratio is printed too.
  const int kRounds = hw::bench::sized(5, 1);
  std::vector<Run> imports, unzips, durables;
  std::vector<double> import_docs, import_media;
  for (int i = 0; i < kRounds; ++i) {
    imports.push_back(in_child(dir, "import"));
    import_docs.push_back(document_ms());
    import_media.push_back(media_ms);
    unzips.push_back(in_child(dir, "unzip"));
    durables.push_back(in_child(dir, "unzip-durable"));
  }
  const auto fastest = [](const std::vector<Run>& runs) {
    return static_cast<std::size_t>(std::min_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
                                      return a.ms < b.ms;
                                    }) - runs.begin());
  };
  const auto median_ms = [](const std::vector<Run>& runs) {
    std::vector<double> ms;
    for (const auto& r : runs) ms.push_back(r.ms);
    return median(ms);
  };
  const std::size_t best_import = fastest(imports);
  const Run imp = imports[best_import];
  const Run unzip = unzips[fastest(unzips)];
  const Run durable = durables[fastest(durables)];
  const double imp_doc = import_docs[best_import];
  media_ms = import_media[best_import];
  const Run unzip_sync = in_child(dir, "unzip-sync");
  const Run unzip_hash_sync = in_child(dir, "unzip-hash-sync");

  const double goal_mib = 1.2 * (kImageBytes + doc_size) / 1048576.0;
  std::printf("document: %.1f MB of JSON; archive %.0f MB (libzip alone %.0f MB)\n", doc_size / 1e6,
              fs::file_size(dir / "export.hwx") / 1e6, fs::file_size(dir / "libzip.zip") / 1e6);
  std::printf("%-34s %8s %8s %10s %10s\n", "", "ms", "ratio", "peak MiB", "above base");
  std::printf("%-34s %8.0f %8s %10.1f\n", "open the store (base)", base.ms, "", base.peak_kib / 1024.0);
  std::printf("%-34s %8.0f %7.2fx %10.1f %10.1f\n", "export to .hwx", exp.ms, exp.ms / zip.ms, exp.peak_kib / 1024.0,
              (exp.peak_kib - base.peak_kib) / 1024.0);
  std::printf("%-34s %8.0f\n", "  of which building the document", exp_doc);
  std::printf("%-34s %8.0f %8s %10.1f\n", "  libzip alone: zip", zip.ms, "1.00x", zip.peak_kib / 1024.0);
  std::printf("%-34s %8.0f %7.2fx %10.1f\n", "  libzip, the archive flushed", zip_sync.ms, zip_sync.ms / zip.ms,
              zip_sync.peak_kib / 1024.0);
  std::printf("%-34s %8.0f %7.2fx %10.1f %10.1f\n", "import from .hwx", imp.ms, imp.ms / unzip.ms,
              imp.peak_kib / 1024.0, (imp.peak_kib - base.peak_kib) / 1024.0);
  std::printf("%-34s %8.0f\n", "  of which the rows (images beside)", imp_doc);
  std::printf("%-34s %8.0f\n", "  then the images' rest and flush", media_ms);
  std::printf("%-34s %8.0f %8s %10.1f\n", "  libzip alone: unzip", unzip.ms, "1.00x", unzip.peak_kib / 1024.0);
  std::printf("%-34s %8.0f %7.2fx %10.1f\n", "  libzip, durable as the import", durable.ms, durable.ms / unzip.ms,
              durable.peak_kib / 1024.0);
  std::printf("  in turns, import/unzip/durable unzip ms:");
  for (int i = 0; i < kRounds; ++i) std::printf(" %.0f/%.0f/%.0f", imports[i].ms, unzips[i].ms, durables[i].ms);
  std::printf("\n  fastest import %.2fx the fastest unzip (%.2fx with the store's open); medians %.2fx\n",
              imp.ms / unzip.ms, (imp.ms + base.ms) / unzip.ms, median_ms(imports) / median_ms(unzips));
  std::printf("  fastest import %.2fx the fastest durable unzip; medians %.2fx\n", imp.ms / durable.ms,
              median_ms(imports) / median_ms(durables));
  // Processor time varies less than wall time on a shared machine: the least of the rounds.
  const auto least_cpu = [](const std::vector<Run>& runs) {
    return std::min_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.cpu_ms < b.cpu_ms; })
        ->cpu_ms;
  };
  std::printf("  processor ms, least of the rounds: import %.0f, unzip %.0f\n", least_cpu(imports), least_cpu(unzips));
  std::printf("%-34s %8.0f %7.2fx %10.1f\n", "  libzip, each file flushed", unzip_sync.ms, unzip_sync.ms / unzip.ms,
              unzip_sync.peak_kib / 1024.0);
  std::printf("%-34s %8.0f %7.2fx %10.1f\n", "  libzip, each file hashed, flushed", unzip_hash_sync.ms,
              unzip_hash_sync.ms / unzip.ms, unzip_hash_sync.peak_kib / 1024.0);
  // Both sides flush what they keep: the export its archive before the rename, the import
  // every image before its rows commit; the import also names each image by its SHA-256.
  // The goal is measured against the plain references above.
  std::printf("against the flushed references: export %.2fx, import %.2fx (%.2fx the hashing one)\n",
              exp.ms / zip_sync.ms, imp.ms / unzip_sync.ms, imp.ms / unzip_hash_sync.ms);
  std::printf("memory goal: 1.2 x (largest image + document) = %.1f MiB above the base; load %s\n", goal_mib,
              load().c_str());
  // HW_BENCH_KEEP=1 leaves the files for profiling one phase: bench_exchange --child <phase> <dir>.
  if (const char* keep = std::getenv("HW_BENCH_KEEP"); keep && std::string(keep) == "1") {
    std::printf("kept %s\n", dir.c_str());
    return 0;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
