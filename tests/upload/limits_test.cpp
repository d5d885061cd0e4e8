// The answer check's upload limits, run against the real set of stored references: the
// per-file limit applies to the stored file's length, whatever the object claims.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session/qa.hpp"
#include "session/state/answers.hpp"
#include "upload/upload.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

// Registers a 30 MiB reference without any file on disk, then varies only the claimed size and the
// question's limit.
TEST(UploadLimitsTest, TheSizeLimitMeasuresTheStoredFileNotTheClaim) {
  const std::string ref = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff.pdf";
  constexpr std::uint64_t kMiB = 1024 * 1024;
  upload::register_ref(ref, 30 * kMiB);
  // Builds a fresh session for each call, so no earlier answer can influence the verdict. True
  // means that validate_answer accepted the file.
  auto answer = [&](std::uint64_t claimed, int max_mb) {
    LiveQuestion q;
    q.sq_id = 7;
    q.qtype = question::QuestionType::open;
    q.options = {{"upload", true}, {"upload_types", {"pdf"}}, {"upload_max_mb", max_mb}};
    q.status = QuestionStatus::open;
    SessionState s = SessionState::create("123456", {q});
    LiveParticipant p;
    p.client_id = "c1";
    s.participants.emplace("c1", p);
    const json file = {{"ref", ref}, {"name", "Lösung.pdf"}, {"mime", "application/pdf"}, {"size", claimed}};
    // Passes the process-wide set that register_ref filled, not a stand-alone substitute.
    return validate_answer(s, "c1", 7, json{{"file", file}}, upload_store_refs()).has_value();
  };
  EXPECT_TRUE(answer(30 * kMiB, 50));
  EXPECT_FALSE(answer(30 * kMiB, 5)) << "the stored file is over the question's limit";
  EXPECT_FALSE(answer(1 * kMiB, 5)) << "claiming a smaller size does not get it in";
  // Both 1 MiB and 30 MiB fit under 50, so only the mismatch between claim and stored size can
  // cause this refusal.
  EXPECT_FALSE(answer(1 * kMiB, 50)) << "nor does any claim that is not the stored size";
  // Keeps the reference from being known to later tests in the same process.
  upload::forget_ref(ref);
}

}  // namespace
}  // namespace hw::session
