// A running session (through the manager) with the command table of its commands:
// pages' calls go through the table as the bridge hands them over; participants reach
// the engine directly.
#pragma once

#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "../server/rig.hpp"
#include "commands/async.hpp"
#include "commands/table.hpp"
#include "json/schema.hpp"
#include "i18n.hpp"
#include "manager_fixture.hpp"
#include "session/protocol.hpp"

namespace hw::test {

// The engine's refusal of a step its status does not allow.
inline constexpr const char* kNotNow = "Übergang im aktuellen Status nicht erlaubt";

struct Reply {
  bool ok = false;
  nlohmann::json body;
  // The rejection's message (an AppError record) or its plain text (an argument fault).
  std::string message() const {
    if (body.is_object()) return body.value("message", "");
    return body.is_string() ? body.get<std::string>() : body.dump();
  }
  std::string code() const { return body.is_object() ? body.value("code", "") : ""; }
};

class MediaApp : public commands::App {
 public:
  explicit MediaApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void set_window_titles() override {}
  Result<std::filesystem::path> data_dir() const override { return dir_; }

 private:
  std::filesystem::path dir_;
};

class LiveCommands : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    i18n::set_lang("de");
    std::filesystem::create_directories(dir_ / "media");
    commands::add_live_commands(table_);
    auto none = [](auto*) {};
    states_.manage(std::shared_ptr<live::SessionManager>(mgr_.get(), none));
    states_.manage(store_);
    states_.manage(std::shared_ptr<live::EventSink>(&sink_, none));
    states_.manage<commands::App>(std::make_shared<MediaApp>(dir_));
    states_.manage(std::make_shared<commands::Runtime>(commands::Runtime{pool_.get_executor()}));
  }
  void TearDown() override {
    i18n::set_lang("de");
    ManagerTest::TearDown();
  }

  void start(std::vector<std::int64_t> ids = {1, 2}) {
    auto info = prepare(args(std::move(ids)));
    ASSERT_TRUE(info) << info.error().message();
    code_ = info->code;
  }

  Reply call(const std::string& name, const nlohmann::json& a = nlohmann::json::object()) {
    const commands::Entry* e = table_.find(name);
    if (!e) {
      ADD_FAILURE() << "no command " << name;
      return {};
    }
    auto p = std::make_shared<std::promise<commands::Answer>>();
    auto f = p->get_future();
    auto payload = commands::Payload::json(a.dump());
    commands::Invocation inv{name, std::move(*payload), "cockpit", [p](commands::Answer ans) { p->set_value(ans); }};
    e->run(commands::Call{std::move(inv), &states_});
    if (f.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << name << " gave no answer";
      return {};
    }
    auto ans = f.get();
    Reply r{ans.ok, nlohmann::json::parse(ans.json)};
    // Every answer the pages get must be what the bridge's types say it is.
    if (r.ok && e->result) {
      hw::json::Schema s;
      const hw::json::Type t = e->result(s);
      std::string faults;
      for (const auto& f : hw::json::nonconformities(r.body, t, s)) faults += "\n  " + f;
      EXPECT_TRUE(faults.empty()) << name << " answers beside its type:" << faults << "\n" << ans.json;
    }
    return r;
  }

  // A device joins the running session.
  void join(int n) {
    session::JoinRequest req;
    req.client_id = device(n);
    auto r = run(live::ask_engine<std::variant<session::StateMsg, session::ServerErrorMsg, session::JoinHeld>>(
        *mgr_, [req](auto reply) { return session::EngineMsg::Join{req, std::move(reply)}; }));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->index(), 0u) << "join refused";
  }
  // What a participant's device sends without waiting for an answer.
  void tell(session::EngineMsg m) {
    auto r = run(live::tell_engine(*mgr_, std::move(m)));
    ASSERT_TRUE(r) << r.error().message();
  }
  void answer(int n, std::int64_t sq, const std::string& payload) {
    tell(session::EngineMsg{session::EngineMsg::AnswerSubmit{sq, "sub-" + std::to_string(n) + "-" + std::to_string(sq),
                                                             nlohmann::json::parse(payload), device(n), std::nullopt}});
  }
  // The cockpit's snapshot as a page holds it (every message so far merged key by key)
  // once it satisfies `pred`, else the newest.
  nlohmann::json snapshot(const std::function<bool(const nlohmann::json&)>& pred) {
    nlohmann::json last;
    eventually([&] {
      (void)call("session_request_state");
      auto s = sink_.named("session://state");
      if (s.empty()) return false;
      last = nlohmann::json::object();
      for (const auto& e : s) last.update(nlohmann::json::parse(e.payload));
      return pred(last);
    });
    return last;
  }
  static const nlohmann::json* question(const nlohmann::json& snap, std::int64_t sq) {
    for (const auto& q : snap["playlist"])
      if (q["sq_id"] == sq) return &q;
    return nullptr;
  }
  std::int64_t session_id() { return mgr_->running_session_id().value_or(-1); }

  commands::Table table_;
  commands::States states_;
  std::string code_;
};

}  // namespace hw::test
