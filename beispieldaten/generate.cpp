// Builds the built-in sample databases from beispieldaten/material.json and the images in
// beispieldaten/bilder: one database per language, with this program's own schema.
//
//   generate <material.json> <bilder folder> <output folder>
//
// writes <output>/hallwerk.db (German), <output>/hallwerk.en.db (English) and
// <output>/media/<sha256>.<ext>. Every text of the material is either a plain string or a
// pair {"de": ..., "en": ...}, and a list in the options may be such a pair of lists;
// "@bild:<file>" inside a text names an image and becomes its stored name
// "media/<sha256>.<ext>".
#include <sqlite3.h>

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "store/core/migrate.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Ends the whole run with exit code 1. std::exit does not unwind the stack, so an open database is
// left as it stands and its uncommitted rows are not kept. [[noreturn]] lets callers go on without
// a fallback value after a failed lookup.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "generate: %s\n", what.c_str());
  std::exit(1);
}

// Binary mode keeps the bytes as they are on disk, which matters because main() hashes the same
// string it then writes out as the stored image.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// SHA-256 gives 32 bytes, so the result is 64 lower-case hex digits.
std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  // The width of two keeps a leading zero: byte 10 becomes "0a", not "a", so the length stays
  // fixed and uid() can cut at a set position.
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

// Writes one database in one language. build() walks the material in the order topics, courses,
// playlists, sessions; each step stores the row ids it gets under the material's keys in the maps
// below, and later steps look them up there. A reference to a key not inserted yet makes at()
// throw, so the order in build() and inside each method matters. The maps are not cleared, so a
// second language needs a fresh object.
struct Generator {
  std::string lang;
  std::map<std::string, std::string> images;  // file -> stored name
  sqlite3* db = nullptr;
  // Material key -> row id. node_ids holds playlists and their sections together, so a key used
  // for both would be overwritten by the later one.
  std::map<std::string, std::int64_t> topic_ids, question_ids, scenario_ids, course_ids, node_ids;
  std::map<std::string, std::vector<std::int64_t>> participants_of;  // course key -> ids
  // A question listed twice within one playlist keeps only the item inserted last.
  std::map<std::string, std::map<std::string, std::int64_t>> item_of;  // playlist key -> question key -> item
  std::map<std::string, std::string> node_root;                        // node key -> playlist key
  // Counts from 1 within a database and feeds the join codes and client ids, which therefore
  // depend on the order of the sessions in the material.
  int session_no = 0;

  // A text of the material in this language, images resolved.
  std::string text(const json& v) const {
    std::string s;
    // Null counts as empty text, not as an error; a pair that lacks this language does end the
    // run.
    if (v.is_null()) return s;
    if (v.is_object()) {
      if (!v.contains(lang)) die("text without " + lang + ": " + v.dump());
      s = v.at(lang).get<std::string>();
    } else {
      s = v.get<std::string>();
    }
    for (std::size_t pos; (pos = s.find("@bild:")) != std::string::npos;) {
      // 6 is the length of "@bild:". The name runs on over letters, digits, '.', '-' and '_', so
      // "@bild:a.png)" yields "a.png", while a full stop right after the name would be read as
      // part of it and end in "unknown image".
      std::size_t end = pos + 6;
      while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '.' || s[end] == '-' ||
                                s[end] == '_'))
        ++end;
      const std::string file = s.substr(pos + 6, end - pos - 6);
      auto it = images.find(file);
      if (it == images.end()) die("unknown image " + file);
      s.replace(pos, end - pos, it->second);
    }
    return s;
  }

  // Options (or any JSON tree): language pairs resolved, images named.
  json resolve(const json& v) const {
    // Exactly two keys are required, so an object that has "de" and "en" among other keys is
    // treated as an ordinary object and resolved key by key.
    if (v.is_object() && v.size() == 2 && v.contains("de") && v.contains("en")) {
      if (v["de"].is_string()) return text(v);
      // A list per language, such as the accepted answers of an open question.
      if (v["de"].is_array()) return resolve(v.at(lang));
    }
    if (v.is_string()) return text(v);
    if (v.is_object()) {
      json out = json::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = resolve(*it);
      return out;
    }
    if (v.is_array()) {
      json out = json::array();
      for (const auto& e : v) out.push_back(resolve(e));
      return out;
    }
    // Numbers, booleans and null carry no language and pass through unchanged.
    return v;
  }

  // Derived from language, kind and key alone, so a rebuild gives the same uid however row ids or
  // texts have changed. Renaming a key in the material changes it, and the two languages get
  // different ones. 32 hex digits are the first 128 bits of the hash.
  std::string uid(const std::string& kind, const std::string& key) const {
    return sha256_hex("hallwerk-beispiel/" + lang + "/" + kind + "/" + key).substr(0, 32);
  }

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) die(fmt::format("{}: {}", err, sql));
  }

  // Inserts one row; values are bound in order (json null, integer, number or string).
  std::int64_t insert(const std::string& sql, const std::vector<json>& values) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db) + (": " + sql));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const json& v = values[i];
      // SQLite numbers its parameters from 1, the vector from 0.
      const int idx = static_cast<int>(i) + 1;
      if (v.is_null()) {
        sqlite3_bind_null(st, idx);
      } else if (v.is_number_integer()) {
        sqlite3_bind_int64(st, idx, v.get<std::int64_t>());
      } else if (v.is_number()) {
        sqlite3_bind_double(st, idx, v.get<double>());
      } else if (v.is_boolean()) {
        sqlite3_bind_int(st, idx, v.get<bool>() ? 1 : 0);
      } else {
        // Arrays and objects that reach this point are stored as their JSON text.
        const std::string s = v.is_string() ? v.get<std::string>() : v.dump();
        // SQLITE_TRANSIENT makes SQLite take its own copy; s is gone at the end of this block,
        // before sqlite3_step reads the value.
        sqlite3_bind_text(st, idx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      }
    }
    if (sqlite3_step(st) != SQLITE_DONE) die(sqlite3_errmsg(db) + (": " + sql));
    sqlite3_finalize(st);
    return sqlite3_last_insert_rowid(db);
  }

  // Records which named set a sample belongs to, "standard" when the material names none. Called
  // for top-level topics, courses and root playlists, not for what lies beneath them.
  void sample_set(const char* entity, std::int64_t id, const json& node) {
    insert("INSERT INTO sample_sets (entity, entity_id, set_name) VALUES (?1, ?2, ?3)",
           {entity, id, node.value("set", "standard")});
  }

  // Inserts a topic, then its scenarios, its questions and, by recursion, its child topics. Only a
  // topic without a parent is flagged is_sample and entered in a set.
  void topic(const json& t, std::optional<std::int64_t> parent, int sort, const std::string& created) {
    const std::string key = t.at("key");
    const std::int64_t id = insert(
        "INSERT INTO topics (parent_id, name, sort_order, created_at, updated_at, is_sample, note, uid) "
        "VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7)",
        {parent ? json(*parent) : json(), text(t.at("name")), sort, created, parent ? 0 : 1, text(t.value("note", json(""))),
         uid("topic", key)});
    topic_ids[key] = id;
    if (!parent) sample_set("topic", id, t);
    int n = 0;
    // Scenarios come before the questions, which look up their ids. As the children follow last, a
    // child's question may also refer to a scenario of its parent.
    for (const auto& s : t.value("scenarios", json::array())) {
      scenario_ids[s.at("key")] = insert(
          "INSERT INTO scenarios (topic_id, title, body_md, sort_order, created_at, updated_at, uid) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6)",
          {id, text(s.at("title")), text(s.at("body")), n++, created, uid("scenario", s.at("key"))});
    }
    n = 0;
    for (const auto& q : t.value("questions", json::array())) {
      const std::string qk = q.at("key");
      // Resolved before it is stored, so the database holds one language only; a question without
      // options gets "{}", not NULL.
      const json opts = resolve(q.value("options", json::object()));
      json scen = json();
      if (q.contains("scenario")) scen = scenario_ids.at(q.at("scenario"));
      question_ids[qk] = insert(
          "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags, "
          "created_at, updated_at, sort_order, source, time_budget_s, scenario_id, uid) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?10, 'beispiel', ?11, ?12, ?13)",
          {id, q.at("qtype"), text(q.at("title")), text(q.value("body", json(""))), opts.dump(),
           text(q.value("solution", json(""))), q.value("difficulty", json()), text(q.value("tags", json(""))),
           created, n++, q.value("time", json()), scen, uid("question", qk)});
    }
    n = 0;
    for (const auto& c : t.value("children", json::array())) topic(c, id, n++, created);
  }

  void course(const json& c, int sort) {
    const std::string key = c.at("key");
    const std::string created = c.value("created_at", "2025-09-01 09:00:00");
    const std::int64_t id = insert(
        "INSERT INTO courses (name, semester, created_at, updated_at, description, is_sample, sort_order) "
        "VALUES (?1, ?2, ?3, ?3, ?4, 1, ?5)",
        {text(c.at("name")), text(c.value("semester", json(""))), created, text(c.value("description", json(""))), sort});
    course_ids[key] = id;
    sample_set("course", id, c);
    // No personal codes: each installation draws its own the first time the
    // course's list is read, as for any course, so no code is known beforehand.
    for (const auto& p : c.value("participants", json::array())) {
      // The list keeps the order of the material. session() relies on it: answers and groups refer
      // to people by their position here.
      participants_of[key].push_back(insert(
          "INSERT INTO participants (course_id, display_name, active, created_at, updated_at, source) "
          "VALUES (?1, ?2, 1, ?3, ?3, 'beispiel')",
          {id, text(p), created}));
    }
  }

  // Inserts a section beneath a playlist or another section. root_key stays the same through the
  // recursion, so items at any depth are filed under their root playlist.
  void node(const json& n, const std::string& root_key, std::int64_t parent, int sort, const std::string& created) {
    json scen = json();
    if (n.contains("scenario")) scen = scenario_ids.at(n.at("scenario"));
    const std::int64_t id = insert(
        "INSERT INTO playlists (parent_id, kind, name, preamble_md, skipped, sort_order, created_at, updated_at, "
        "scenario_id, pool_n, uid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9, ?10)",
        {parent, n.value("kind", "section"), text(n.at("name")), n.contains("preamble") ? json(text(n["preamble"])) : json(),
         n.value("skipped", 0), sort, created, scen, n.value("pool_n", 0),
         uid("playlist", root_key + "/" + n.at("key").get<std::string>())});
    node_ids[n.at("key")] = id;
    node_root[n.at("key")] = root_key;
    // One counter serves items and child sections: with three items at 0, 1 and 2, the first child
    // gets sort_order 3.
    int pos = 0;
    for (const auto& q : n.value("items", json::array())) {
      item_of[root_key][q] = insert(
          "INSERT INTO playlist_items (playlist_id, question_id, sort_order, peer_instruction, priority) "
          "VALUES (?1, ?2, ?3, 0, 2)",
          {id, question_ids.at(q), pos++});
    }
    for (const auto& c : n.value("children", json::array())) node(c, root_key, id, pos++, created);
  }

  // Inserts a root playlist and its tree. Course and topic are optional and stay NULL when absent;
  // when named, they must have been inserted before.
  void playlist(const json& p, int sort) {
    const std::string key = p.at("key");
    const std::string created = p.value("created_at", "2025-09-01 09:00:00");
    json course = p.contains("course") ? json(course_ids.at(p["course"])) : json();
    json top = p.contains("topic") ? json(topic_ids.at(p["topic"])) : json();
    const std::int64_t id = insert(
        "INSERT INTO playlists (parent_id, kind, name, course_id, topic_id, semester, preamble_md, sort_order, "
        "created_at, updated_at, is_sample, uid) VALUES (NULL, 'root', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, 1, ?8)",
        {text(p.at("name")), course, top, p.contains("semester") ? json(text(p["semester"])) : json(),
         p.contains("preamble") ? json(text(p["preamble"])) : json(), sort, created, uid("playlist", key)});
    node_ids[key] = id;
    node_root[key] = key;
    sample_set("playlist", id, p);
    int pos = 0;
    for (const auto& c : p.value("children", json::array())) node(c, key, id, pos++, created);
    // Set by a separate UPDATE after the children, because the next node is usually one of them
    // and has no id until then. It may also lie in an earlier playlist, but not in a later one.
    if (p.contains("next")) {
      insert("UPDATE playlists SET next_node_id = ?1 WHERE id = ?2", {node_ids.at(p["next"]), id});
    }
  }

  // Inserts one past or suspended session with its participants, questions, answers, audience
  // questions, time log and groups.
  void session(const json& s) {
    ++session_no;
    const std::string ck = s.at("course");
    json playlist_id = json(), playlist_name = json();
    std::string pk;
    if (s.contains("playlist")) {
      pk = s["playlist"];
      playlist_id = node_ids.at(pk);
    }
    const std::string started = s.at("started_at");
    const std::int64_t sid = insert(
        "INSERT INTO sessions (course_id, join_mode, join_code, started_at, ended_at, playlist_id, question_lang, "
        "suspended_at, suspend_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        {course_ids.at(ck), s.value("join_mode", "named"), fmt::format("{:06}", 480000 + session_no * 137), started,
         s.value("ended_at", json()), playlist_id, lang, s.value("suspended_at", json()),
         s.contains("suspended_at") ? json(json{{"station_ids", json::array({playlist_id})},
                                                {"standing_station_ids", json::array()}}
                                               .dump())
                                    : json()});
    // at() requires a course with at least one participant, since course() creates the entry along
    // with the first of them.
    const auto& people = participants_of.at(ck);
    // "participants" is a number here: the first so many of the course join. Without it all do,
    // and a number above the course's size is cut down to it.
    const std::size_t count = std::min<std::size_t>(s.value("participants", people.size()), people.size());
    std::vector<std::int64_t> sp;
    for (std::size_t i = 0; i < count; ++i) {
      sp.push_back(insert(
          "INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at) "
          "SELECT ?1, id, display_name, ?2, ?3 FROM participants WHERE id = ?4",
          {sid, fmt::format("demo-{}-{}", session_no, i + 1), started, people[i]}));
    }
    int order = 0;
    for (const auto& q : s.value("questions", json::array())) {
      const std::string qk = q.at("q");
      json item = json();
      // The item stays NULL when the session has no playlist or the playlist does not hold this
      // question.
      if (!pk.empty() && item_of[pk].contains(qk)) item = item_of[pk][qk];
      const std::int64_t sq = insert(
          "INSERT INTO session_questions (session_id, question_id, opened_at, closed_at, revealed_at, sort_order, "
          "playlist_item_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
          {sid, question_ids.at(qk), q.at("opened_at"), q.value("closed_at", json()), q.value("revealed_at", json()),
           order++, item});
      std::size_t who = 0;
      // Answers go by position: the n-th entry belongs to the n-th joined participant. Null means
      // that person gave none but still uses up the place; entries beyond the joined participants
      // are dropped.
      for (const auto& a : q.value("answers", json::array())) {
        if (who >= sp.size()) break;
        const std::int64_t p = sp[who++];
        if (a.is_null()) continue;
        // who has already moved on, so the first participant answers 8 + 3 * 1 = 11 seconds after
        // the opening, the second after 14. The same number goes into time_taken_s, so time stamp
        // and duration agree.
        insert("INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, "
               "time_taken_s, updated_at) VALUES (?1, ?2, ?3, datetime(?4, ?5), ?6, datetime(?4, ?5))",
               {sq, p, resolve(a).dump(), q.at("opened_at"), fmt::format("+{} seconds", 8 + 3 * who),
                static_cast<double>(8 + 3 * who)});
      }
    }
    int no = 0;
    for (const auto& qa : s.value("qa", json::array())) {
      insert("INSERT INTO session_qa (session_id, qa_no, author_label, text, votes, status, created_at) "
             "VALUES (?1, ?2, '', ?3, ?4, ?5, ?6)",
             {sid, ++no, text(qa.at("text")), qa.value("votes", 0), qa.value("status", "open"), qa.at("created_at")});
    }
    if (!pk.empty()) {
      // The log ends when the session ended, else when it was suspended, else it stays open with
      // NULL.
      insert("INSERT INTO playlist_time_log (playlist_id, session_id, started_at, ended_at) VALUES (?1, ?2, ?3, ?4)",
             {playlist_id, sid, started, s.value("ended_at", s.value("suspended_at", json()))});
    }
    // Rounds hold groups, and groups hold positions counted from 0 in the course's full
    // participant list, not only those who joined. They are replaced by participant ids; a
    // position past the end makes at() throw.
    for (const auto& g : s.value("group_sets", json::array())) {
      json rounds = json::array();
      for (const auto& round : g.at("rounds")) {
        json r = json::array();
        for (const auto& group : round) {
          json members = json::array();
          for (const auto& idx : group) members.push_back(people.at(idx.get<std::size_t>()));
          r.push_back(members);
        }
        rounds.push_back(r);
      }
      insert("INSERT INTO course_group_sets (course_id, session_id, created_at, rounds_json, used_json, name) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
             {course_ids.at(ck), sid, started, rounds.dump(), json{{"1", started}}.dump(), text(g.at("name"))});
    }
  }

  // Replaces any database at out with a new one. The rows go in as one transaction, so a run that
  // stops midway commits none of them.
  void build(const json& m, const fs::path& out) {
    fs::remove(out);
    if (sqlite3_open(out.string().c_str(), &db) != SQLITE_OK) die("cannot create " + out.string());
    exec("PRAGMA foreign_keys = ON");
    if (auto r = hw::store::migrate(db); !r) die("migrate: " + r.error().message);
    // SQLite keeps application_id as a 32-bit integer in the file header, so the reference date
    // has to be a plain number in the material and can be read without a table.
    exec(fmt::format("PRAGMA application_id = {}", m.at("reference_date").get<std::int64_t>()));
    exec("BEGIN");
    int n = 0;
    for (const auto& t : m.at("topics")) topic(t, std::nullopt, n++, m.value("created_at", "2025-09-01 09:00:00"));
    n = 0;
    for (const auto& c : m.at("courses")) course(c, n++);
    n = 0;
    for (const auto& p : m.at("playlists")) playlist(p, n++);
    for (const auto& s : m.at("sessions")) session(s);
    for (auto it = m.at("stands").begin(); it != m.at("stands").end(); ++it) {
      insert("INSERT INTO sample_stand (set_name, stand, lang) VALUES (?1, ?2, ?3)", {it.key(), *it, lang});
    }
    exec("COMMIT");
    // VACUUM cannot run inside a transaction, hence after COMMIT.
    exec("VACUUM");
    sqlite3_close(db);
    db = nullptr;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: generate <material.json> <bilder folder> <output folder>");
  const json material = json::parse(read_file(argv[1]));
  const fs::path out(argv[3]);
  fs::create_directories(out / "media");

  std::map<std::string, std::string> images;
  for (const auto& e : fs::directory_iterator(argv[2])) {
    // Images are read, named and copied once, and both databases refer to the same files. The name
    // comes from the content, so a changed image gets a new name and two equal images with the
    // same extension share one file.
    const std::string data = read_file(e.path());
    const std::string stored = sha256_hex(data) + e.path().extension().string();
    images[e.path().filename().string()] = "media/" + stored;
    std::ofstream(out / "media" / stored, std::ios::binary) << data;
  }
  for (const char* lang : {"de", "en"}) {
    Generator g;
    g.lang = lang;
    g.images = images;
    g.build(material, out / (std::string(lang) == "en" ? "hallwerk.en.db" : "hallwerk.db"));
  }
  return 0;
}
