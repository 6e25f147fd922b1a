// The JSON layer that every part of the program goes through: validation,
// objects held as raw member texts, compaction, string decoding and quoting,
// and the compact object writer.
//
// Output conventions for every JSON text the program writes: no white space
// between tokens; members of built objects in ascending byte order of their
// names; carried-over raw values keep their bytes except that white space
// between tokens is dropped and "<", ">", "&", U+2028 and U+2029 become
// \u003c, \u003e, \u0026, \u2028 and \u2029.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "json/reader.h"

namespace tavrine::json {

enum class Kind : std::uint8_t { Object, Array, String, Number, True, False, Null };

// Succeeds when `text` is exactly one JSON value, with optional white space around it.
Result<void> validate(std::string_view text);

// The kind of a valid raw value (leading white space allowed).
Kind kindOf(std::string_view raw);

// Calls visit(name, raw) for each member of the object `text`, in source order,
// after checking the whole text. `name` is decoded; `raw` is a view into `text`
// without surrounding white space. Fails when `text` is not one valid JSON
// object; an error returned by `visit` stops the walk and is returned.
using MemberVisitor = std::function<Result<void>(std::string_view name, std::string_view raw)>;
Result<void> forEachMember(std::string_view text, const MemberVisitor& visit);

// Same walk on a Reader positioned right after an ObjectStart event; returns
// after consuming the matching ObjectEnd. Lets a caller descend into member
// values with the same Reader (single pass over nested documents). A value
// that `visit` leaves unread, or reads only in part, is read to its end (and
// so checked) before the next member; a visitor that reads beyond its value
// makes the walk fail.
using ReaderMemberVisitor = std::function<Result<void>(std::string_view name, Reader& reader)>;
Result<void> readMembers(Reader& reader, const ReaderMemberVisitor& visit);

// An object held as decoded member name -> raw member text. A name that occurs
// twice keeps its last value. std::map orders names by bytes, as output wants.
using Fields = std::map<std::string, std::string, std::less<>>;

Result<Fields> parseFields(std::string_view text);

// The compact text of an object with the members of `fields` in name order,
// each raw value compacted as compact() does.
std::string writeObject(const Fields& fields);

// Fields whose raw member texts are views into the text they were read from
// (or into other text that outlives them): the same object without a copy of
// its values. Same rules as Fields.
using FieldViews = std::map<std::string, std::string_view, std::less<>>;

Result<FieldViews> parseFieldViews(std::string_view text);
// The same, and the decoded text of member `name` when its (last) value is a
// string, else nothing, from the pass that checks the text.
Result<FieldViews> parseFieldViews(std::string_view text, std::string_view name, std::optional<std::string>& decoded);
// writeObject() of field views, appended to `out`.
void appendObject(std::string& out, const FieldViews& fields);

// quote(writeObject(fields)) in one pass over the member texts.
void appendQuotedObject(std::string& out, const FieldViews& fields);

// The compact form of a raw value: white space between tokens removed and the
// five HTML-sensitive characters escaped wherever they stand. Everything else
// (member order, existing escapes) stays as it is. The appending forms here
// take text that does not lie inside `out`.
std::string compact(std::string_view raw);
void appendCompact(std::string& out, std::string_view raw);

// What quote(compact(raw)) holds between its quotes, written in one pass: the
// compact form of a raw value as the content of a string literal.
void appendCompactAsStringContent(std::string& out, std::string_view raw);

// Decodes a JSON string literal (quotes included) to UTF-8. Surrogate pairs
// combine; lone surrogates and invalid UTF-8 become U+FFFD. Fails when `raw`
// is not a string literal.
Result<std::string> decodeString(std::string_view raw);

// The decoded text of a string or member-name literal that a Reader has
// checked: a view into the literal when nothing needs decoding, else `buffer`
// filled with the decoded text.
std::string_view decodeCheckedLiteral(std::string_view literal, std::string& buffer);

// A JSON string literal for UTF-8 text, escaped by the output conventions;
// bytes that are not valid UTF-8 become \ufffd.
std::string quote(std::string_view text);
void appendQuoted(std::string& out, std::string_view text);

// A JSON integer: optional "-", digits without fraction or exponent, within
// the range of int64. Fails otherwise.
Result<std::int64_t> parseInt64(std::string_view raw);

}  // namespace tavrine::json
