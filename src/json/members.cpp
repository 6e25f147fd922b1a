// Objects as raw member texts: the member walks, fields and the object writer.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/internal.h"
#include "json/json.h"
#include "json/sink.h"

namespace tavrine::json {
namespace {

// One pass over the object `text`: calls onMember(nameLiteral, raw) for each
// member and checks the text up to its end. The name is still a literal.
// `readValue(reader, nameLiteral, event)` reads the event that starts each
// member value: next() unless the caller wants more.
template <class OnMember, class ReadValue>
Result<void> walkObject(std::string_view text, OnMember&& onMember, ReadValue&& readValue) {
  Reader reader(text);
  auto event = reader.next();
  if (!event) return std::unexpected(std::move(event.error()));
  if (*event != Event::ObjectStart) return fail("not a JSON object");
  while (true) {
    event = reader.next();
    if (!event) return std::unexpected(std::move(event.error()));
    if (*event == Event::ObjectEnd) break;
    const std::string_view name = reader.token();  // the grammar makes this a Name
    Event started{};
    if (!readValue(reader, name, started)) return std::unexpected(reader.error());
    auto raw = reader.finishValue(started);
    if (!raw) return std::unexpected(std::move(raw.error()));
    onMember(name, *raw);
  }
  event = reader.next();  // End, or the error for text after the object
  if (!event) return std::unexpected(std::move(event.error()));
  return {};
}

template <class OnMember>
Result<void> walkObject(std::string_view text, OnMember&& onMember) {
  return walkObject(text, onMember, [](Reader& reader, std::string_view, Event& event) { return reader.next(event); });
}

}  // namespace

Result<void> forEachMember(std::string_view text, const MemberVisitor& visit) {
  std::vector<std::pair<std::string_view, std::string_view>> members;
  auto walked = walkObject(text, [&](std::string_view name, std::string_view raw) { members.emplace_back(name, raw); });
  if (!walked) return walked;
  std::string buffer;
  for (const auto& [name, raw] : members) {
    if (auto visited = visit(decodeCheckedLiteral(name, buffer), raw); !visited) return visited;
  }
  return {};
}

Result<void> readMembers(Reader& reader, const ReaderMemberVisitor& visit) {
  const std::size_t depth = ReaderAccess::depth(reader);
  std::string buffer;
  while (true) {
    auto event = reader.next();
    if (!event) return std::unexpected(std::move(event.error()));
    if (*event == Event::ObjectEnd) return {};
    if (*event != Event::Name) return fail("readMembers needs a reader inside an object");
    const std::string_view name = decodeCheckedLiteral(reader.token(), buffer);
    const std::size_t before = reader.tokenEnd();
    if (auto visited = visit(name, reader); !visited) return visited;
    if (auto finished = ReaderAccess::finishMember(reader, depth, before); !finished) return finished;
  }
}

Result<Fields> parseFields(std::string_view text) {
  Fields fields;
  std::string buffer;
  auto walked = walkObject(text, [&](std::string_view name, std::string_view raw) {
    fields.insert_or_assign(std::string(decodeCheckedLiteral(name, buffer)), std::string(raw));
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return fields;
}

namespace {

// The compact object text of fields of either kind. `room` is what the caller
// asks for ahead: enough that no member makes the text move.
template <class AnyFields>
void appendFields(std::string& out, const AnyFields& fields) {
  std::size_t room = 2;
  for (const auto& [name, raw] : fields) room += detail::quoteRoom(name.size()) + detail::compactRoom(raw.size()) + 2;
  out.reserve(out.size() + room);
  const std::size_t start = out.size();
  out += '{';
  for (const auto& [name, raw] : fields) {
    if (out.size() > start + 1) out += ',';
    appendQuoted(out, name);
    out += ':';
    appendCompact(out, raw);
  }
  out += '}';
}

}  // namespace

std::string writeObject(const Fields& fields) {
  std::string out;
  appendFields(out, fields);
  return out;
}

Result<FieldViews> parseFieldViews(std::string_view text) {
  FieldViews fields;
  std::string buffer;
  auto walked = walkObject(text, [&](std::string_view name, std::string_view raw) {
    fields.insert_or_assign(std::string(decodeCheckedLiteral(name, buffer)), raw);
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return fields;
}

Result<FieldViews> parseFieldViews(std::string_view text, std::string_view name, std::optional<std::string>& decoded) {
  FieldViews fields;
  std::string buffer;
  std::string value;
  decoded.reset();
  const auto onMember = [&](std::string_view literal, std::string_view raw) {
    fields.insert_or_assign(std::string(decodeCheckedLiteral(literal, buffer)), raw);
  };
  const auto readValue = [&](Reader& reader, std::string_view literal, Event& event) {
    if (decodeCheckedLiteral(literal, buffer) != name) return reader.next(event);
    if (!reader.nextDecoding(event, value)) return false;
    if (event == Event::String) {
      decoded = std::move(value);
    } else {
      decoded.reset();
    }
    return true;
  };
  auto walked = walkObject(text, onMember, readValue);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return fields;
}

void appendObject(std::string& out, const FieldViews& fields) { appendFields(out, fields); }

// The object text is never built: each piece of it goes into the literal as
// quote() would write it. The quoted names are short, so they are quoted twice.
void appendQuotedObject(std::string& out, const FieldViews& fields) {
  std::size_t room = 4;
  for (const auto& [name, raw] : fields) {
    room += detail::quoteRoom(detail::quoteRoom(name.size())) + detail::quoteRoom(raw.size()) + 2;
  }
  out.reserve(out.size() + room);
  out += "\"{";
  bool first = true;
  std::string name;
  for (const auto& [decoded, raw] : fields) {
    if (!first) out += ',';
    first = false;
    name.clear();
    appendQuoted(name, decoded);
    appendCompactAsStringContent(out, name);
    out += ':';
    appendCompactAsStringContent(out, raw);
  }
  out += "}\"";
}

}  // namespace tavrine::json
