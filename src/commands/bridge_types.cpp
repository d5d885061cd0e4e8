/*
 * Renders the command table, the event table and the records' field tables as TypeScript: the
 * whole contract, or a client module for one family of commands. It also lists the places where a
 * type is not described well enough. All of this goes through describe, which turns entries into
 * names, arguments and results and fills a json::Schema on the way. Records enter that schema only
 * while types are being described, so it may be printed or asked for conflicts only after the last
 * description. The participants' protocol gets a schema of its own.
 */
#include "commands/bridge_types.hpp"

#include <algorithm>
#include <cctype>

#include "question/types.hpp"
#include "session/protocol_types.hpp"

namespace hw::commands {
namespace {

using json::Type;
using K = json::Type::Kind;

// Decides whether a key can stand bare in an interface: api_set can, while a-b, 2fa and the empty
// string need quotes. The casts matter because the <cctype> functions are undefined for negative
// char values.
bool is_identifier(std::string_view s) {
  if (s.empty() || (std::isdigit(static_cast<unsigned char>(s[0])) != 0)) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; });
}

// Named apart from std::quoted, which argument-dependent lookup finds as soon as <iomanip>
// is among the includes (nlohmann/json.hpp and <filesystem> bring it).
std::string ts_literal(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // A quote or backslash would end or alter the literal, so it gets a backslash in front: it's
    // becomes 'it\'s'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string key_text(std::string_view key) { return is_identifier(key) ? std::string(key) : ts_literal(key); }

// Declared ahead because ts and ts_item call each other.
std::string ts(const Type& t);

// An element of an array: a union needs brackets.
std::string ts_item(const Type& t) {
  // In TypeScript [] binds tighter than |, so an array of nullable strings must read (string |
  // null)[]; string | null[] would mean a string or an array of nulls. A named union or a single
  // literal is one word and needs no brackets.
  const bool union_ = t.kind == K::nullable || (t.kind == K::literals && t.name.empty() && t.literals.size() > 1);
  return union_ ? "(" + ts(t) + ")" : ts(t);
}

// Works recursively from the outside in. A named record yields just its name, so its body has to
// be printed from the schema's records, or the name points nowhere.
std::string ts(const Type& t) {
  switch (t.kind) {
    case K::boolean: return "boolean";
    // TypeScript has one number type, so the distinction between integer and number ends here.
    case K::integer:
    case K::number: return "number";
    case K::string: return "string";
    case K::null: return "null";
    case K::any: return "unknown";
    // Array, map and nullable carry their inner type as the first item; at(0) throws
    // std::out_of_range if a description left it out.
    case K::array: return ts_item(t.items.at(0)) + "[]";
    case K::tuple: {
      std::string out = "[";
      for (std::size_t i = 0; i < t.items.size(); ++i) out += (i ? ", " : "") + ts(t.items[i]);
      return out + "]";
    }
    case K::nullable: {
      const auto inner = ts(t.items.at(0));
      // unknown already includes null, so adding it again would say nothing.
      return inner == "null" || inner == "unknown" ? inner : inner + " | null";
    }
    case K::named: return t.name;
    case K::literals: {
      // A named set of literals is printed by its name only, so the alias must be exported
      // elsewhere in the text, as question_types_text does for QuestionType. An unnamed set is
      // spelled out, and an empty one allows no value: never.
      if (!t.name.empty()) return t.name;
      if (t.literals.empty()) return "never";
      std::string out;
      for (std::size_t i = 0; i < t.literals.size(); ++i) out += (i ? " | " : "") + ts_literal(t.literals[i]);
      return out;
    }
    case K::map: return "Record<string, " + ts(t.items.at(0)) + ">";
    // The text stays valid TypeScript, with the missing description visible in a comment;
    // contract_gaps is what reports it.
    case K::undescribed: return "unknown /* undescribed: " + t.name + " */";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new Kind is not handled.
  return "unknown";
}

// What a command's arguments and result come to, described in one schema.
struct Described {
  std::string name;
  std::vector<json::Member> args;
  Type result;
};

// Describes every entry and, as a side effect, adds the records it meets to s. The caller keeps s
// and prints the records from it.
std::vector<Described> describe(const Table& table, json::Schema& s) {
  std::vector<Described> out;
  for (const auto& e : table.entries()) {
    Described d{e.name, {}, e.result ? e.result(s) : Type::undescribed_as("the result")};
    for (const auto& p : e.params) {
      // States such as "store" are supplied by the process, not by the page, so they do not belong
      // in the arguments object.
      if (p.from != Param::From::argument) continue;
      Type t = p.type ? p.type(s) : Type::undescribed_as(p.key);
      // An optional parameter may be left out; every other one must stand.
      const bool optional = t.kind == K::nullable;
      // The optional flag was read from t beforehand, because t is moved from here.
      d.args.push_back(json::Member{p.key, std::move(t), optional});
    }
    out.push_back(std::move(d));
  }
  // Sorting by name makes the generated text independent of the order in which commands were
  // registered.
  std::sort(out.begin(), out.end(), [](const Described& a, const Described& b) { return a.name < b.name; });
  return out;
}

// Gives one member per line; the line break alone separates members in an interface. A nullable
// number courseId becomes "courseId?: number | null".
std::string members_text(const std::vector<json::Member>& ms, std::string_view indent) {
  std::string out;
  for (const auto& m : ms)
    out += std::string(indent) + key_text(m.key) + (m.optional ? "?: " : ": ") + ts(m.type) + "\n";
  return out;
}

// These spellings go into the contract both as the AnswerMember union and in each question type's
// row, so the two agree.
std::string_view member_name(question::AnswerMember m) {
  using M = question::AnswerMember;
  switch (m) {
    case M::text: return "text";
    case M::choice: return "choice";
    case M::choices: return "choices";
    case M::value: return "value";
    case M::order: return "order";
    case M::point: return "point";
    case M::assign: return "assign";
    case M::gaps: return "gaps";
    case M::ack: return "ack";
    case M::scale: return "scale";
    case M::words: return "words";
    case M::ideas: return "ideas";
    case M::points: return "points";
    case M::grid: return "grid";
  }
  return "text";
}

std::string_view chart_name(question::LiveChart c) {
  using C = question::LiveChart;
  switch (c) {
    case C::never: return "never";
    case C::always: return "always";
    case C::on_request: return "on_request";
  }
  return "never";
}

std::string question_types_text() {
  std::string out = "// The question types (the stored type strings) and what each one is.\nexport type QuestionType =";
  for (const auto& i : question::all_types()) out += "\n  | " + ts_literal(i.name);
  out += "\n\nexport type AnswerMember =";
  // This list is kept by hand. A new enumerator needs a place here and a case in member_name;
  // otherwise the union lacks a name that the rows below may use.
  for (auto m : {question::AnswerMember::text, question::AnswerMember::choice, question::AnswerMember::choices,
                 question::AnswerMember::value, question::AnswerMember::order, question::AnswerMember::point,
                 question::AnswerMember::assign, question::AnswerMember::gaps, question::AnswerMember::ack,
                 question::AnswerMember::scale, question::AnswerMember::words, question::AnswerMember::ideas,
                 question::AnswerMember::points, question::AnswerMember::grid})
    out += "\n  | " + ts_literal(member_name(m));
  // Written out as text, so it must match the names returned by chart_name.
  out += "\n\nexport type LiveChart = 'never' | 'always' | 'on_request'\n\n";
  out +=
      "// member: the answer's payload member; choice_list: the options' choices are the answer ids;\n"
      "// keyed: grading checks against a key; live_chart: when the beamer shows the chart while the\n"
      "// question runs; shuffles_items: the phone orders the items itself; cloze_body: gaps in the body.\n"
      "export interface QuestionTypeInfo {\n  member: AnswerMember\n  choice_list: boolean\n  keyed: boolean\n"
      "  live_chart: LiveChart\n  shuffles_items: boolean\n  cloze_body: boolean\n}\n\n"
      "// Each type's descriptor as a type, so that a table keyed by QuestionType misses none.\n"
      "export interface QuestionTypes {\n";
  auto b = [](bool v) { return v ? "true" : "false"; };
  // Every value is printed as a literal type, not as boolean or string, so a page can derive from
  // a type's name which member or chart rule applies to it.
  for (const auto& i : question::all_types()) {
    out += "  " + std::string(i.name) + ": { member: " + ts_literal(member_name(i.member)) +
           "; choice_list: " + b(i.choice_list) + "; keyed: " + b(i.keyed) +
           "; live_chart: " + ts_literal(chart_name(i.live_chart)) + "; shuffles_items: " + b(i.shuffles_items) +
           "; cloze_body: " + b(i.cloze_body) + " }\n";
  }
  out += "}\n";
  return out;
}

// What a refused call rejects with: the command's error record (error.hpp's json_record), or
// the frame's own text for a call it turns away before any command runs.
std::string error_text() {
  std::string codes;
  // One error of each kind is built only to ask for its code name; the arguments do not matter. A
  // new kind must be added to this list to appear in the union.
  for (const auto& e : {AppError::db(0, {}), AppError::invalid({}), AppError::not_found(), AppError::io({})})
    codes += (codes.empty() ? "" : " | ") + ts_literal(e.code_name());
  return "// What a refused call rejects with: the command's error record, or the frame's text (an unknown\n"
         "// command, a wrong token).\nexport interface AppError {\n  code: " +
         codes + "\n  message: string\n}\nexport type BridgeError = AppError | string\n\n";
}

// The participants' protocol in a namespace of its own: its record names are the
// protocol's, described apart from the bridge's.
std::string protocol_text(json::Schema& s) {
  // Both directions are described before the loop over s.records(), since describing is what puts
  // the records there.
  const auto server = session::server_message_types(s);
  const auto client = session::client_message_types(s);
  std::string out =
      "// The participants' protocol: the frames {v, t, d} of the WebSocket and of the relay's sealed\n"
      "// messages, from the session's writers and the reader of the devices' frames.\n"
      "export declare namespace Protocol {\n";
  for (const auto& r : s.records())
    out += "  export interface " + r.name + " {\n" + members_text(r.members, "    ") + "  }\n\n";
  out += "  // What the session sends.\n  export type ServerMessage =\n";
  // A server message without content has no d at all, whereas the client's variant below allows d
  // to be null or left out.
  for (const auto& m : server)
    out += "    | { v: number; t: " + ts_literal(m.tag) + (m.content ? "; d: " + ts(*m.content) : std::string()) + " }\n";
  out += "\n  // What a device sends; a message without content may carry d as null.\n  export type ClientMessage =\n";
  for (const auto& m : client)
    out += "    | { v: number; t: " + ts_literal(m.tag) + (m.content ? "; d: " + ts(*m.content) : "; d?: null") + " }\n";
  out += "}\n";
  return out;
}

}  // namespace

std::string bridge_typescript(const Table& table) {
  json::Schema s;
  auto commands = describe(table, s);
  std::vector<std::pair<std::string_view, Type>> events;
  // The payloads go into the same schema as the commands and must be described before the records
  // are printed, or a record used only by an event would be missing.
  for (const auto& e : event_table()) events.emplace_back(e.name, e.payload(s));

  std::string out =
      "// The bridge's contract, generated by the build from the C++ command table, the field tables\n"
      "// of the records and the events' table. Not committed, never edited: change the C++.\n\n";
  for (const auto& r : s.records())
    out += "export interface " + r.name + " {\n" + members_text(r.members, "  ") + "}\n\n";

  out += "// Every command: the arguments object it takes and what it resolves to.\nexport interface Commands {\n";
  for (const auto& c : commands) {
    out += "  " + key_text(c.name) + ": {\n";
    // Record<string, never> accepts only an object without keys; an empty {} type would accept
    // nearly any value.
    if (c.args.empty())
      out += "    args: Record<string, never>\n";
    else
      out += "    args: {\n" + members_text(c.args, "      ") + "    }\n";
    out += "    result: " + ts(c.result) + "\n  }\n";
  }
  out +=
      "}\n\nexport type CommandName = keyof Commands\nexport type CommandArgs<K extends CommandName> = "
      "Commands[K]['args']\nexport type CommandResult<K extends CommandName> = Commands[K]['result']\n\n";

  out += "// Every event the process sends to the windows, with its payload.\nexport interface Events {\n";
  for (const auto& [name, t] : events) out += "  " + key_text(name) + ": " + ts(t) + "\n";
  out += "}\n\nexport type EventName = keyof Events\n\n";
  out += error_text();
  out += question_types_text();
  // A fresh schema keeps the protocol's records out of the bridge's, so the same record name may
  // stand for different shapes on the two sides.
  json::Schema protocol;
  out += "\n" + protocol_text(protocol);
  return out;
}

// Turns api_schluessel_neu into apiSchluesselNeu. Leading and trailing underscores vanish, and
// several in a row count as one.
std::string client_function_name(std::string_view command) {
  std::string out;
  bool upper = false;
  for (char c : command) {
    if (c == '_') {
      upper = !out.empty();
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// Writes one exported function per command of the given table. The types are only referred to by
// command name through CommandArgs and CommandResult, so no records are printed and the schema
// serves describe alone.
std::string client_typescript(std::string_view family, const Table& table, const std::vector<std::string_view>& skip) {
  json::Schema s;
  std::string out = "// The commands of the family " + std::string(family) +
                    ", written by hallwerk-bridge-types from the command table and\n"
                    "// checked against it by the test bridge_clients_current; never edited: change the C++ and run\n"
                    "// scripts/bridge-clients.\n"
                    "import type { CommandArgs, CommandResult } from '@hallwerk/bridge'\n"
                    "import { invoke } from '../shell'\n";
  for (const auto& c : describe(table, s)) {
    // skip holds command names as registered, not the camel-case function names.
    if (std::find(skip.begin(), skip.end(), c.name) != skip.end()) continue;
    const auto fn = client_function_name(c.name);
    const auto name = ts_literal(c.name);
    const auto result = "Promise<CommandResult<" + name + ">>";
    // When every argument may be left out, the whole object may be too, so the function takes
    // args?. An empty list would also count as optional, but the branch below handles it first.
    const bool optional = std::all_of(c.args.begin(), c.args.end(), [](const json::Member& m) { return m.optional; });
    out += "\n";
    if (c.args.empty())
      out += "export function " + fn + "(): " + result + " {\n  return invoke(" + name + ")\n}\n";
    else
      out += "export function " + fn + "(args" + (optional ? "?" : "") + ": CommandArgs<" + name + ">): " + result +
             " {\n  return invoke(" + name + ", " + "args" + ")\n}\n";
  }
  return out;
}

// Returns one line of text per gap, and an empty list when commands, events and protocol are fully
// described.
std::vector<std::string> contract_gaps(const Table& table) {
  json::Schema s;
  std::vector<std::string> out;
  auto note = [&](const std::string& what, const Type& t) {
    std::vector<std::string> parts;
    json::undescribed_parts(t, s, parts);
    for (const auto& p : parts) out.push_back(what + ": " + p);
  };
  for (const auto& c : describe(table, s)) {
    for (const auto& a : c.args) note(c.name + ": argument " + a.key, a.type);
    note(c.name + ": result", c.result);
    // A page must know what a call gives back: a generic value is no answer's type.
    const bool generic = c.result.kind == K::any ||
                         (c.result.kind == K::nullable && c.result.items.at(0).kind == K::any);
    // Nullable generic values count as well, because ts prints them as plain unknown. Arguments
    // are not held to this rule.
    if (generic) out.push_back(c.name + ": result: a generic JSON value");
  }
  for (const auto& e : event_table()) note(std::string(e.name) + ": payload", e.payload(s));
  // Asked only after commands and events have been described, as a conflict shows up when a record
  // is described a second time with other keys.
  for (const auto& r : s.conflicts()) out.push_back("record " + r + ": described twice with different keys");
  json::Schema protocol;
  auto note_protocol = [&](const std::string& what, const Type& t) {
    std::vector<std::string> parts;
    json::undescribed_parts(t, protocol, parts);
    for (const auto& p : parts) out.push_back(what + ": " + p);
  };
  // The protocol is checked against its own schema, as it is printed; messages without content
  // have nothing to check.
  for (const auto& m : session::server_message_types(protocol))
    if (m.content) note_protocol("message " + m.tag, *m.content);
  for (const auto& m : session::client_message_types(protocol))
    if (m.content) note_protocol("device message " + m.tag, *m.content);
  // Comes after both message lists, so that a clash between a server record and a device record is
  // found too.
  for (const auto& r : protocol.conflicts())
    out.push_back("protocol record " + r + ": described twice with different keys");
  return out;
}

}  // namespace hw::commands
