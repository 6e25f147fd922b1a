// Output for the JSON writers: appends through a raw cursor into a std::string
// grown ahead of need, so short pieces cost no per-call size bookkeeping. The
// small hot pieces are forced inline: GCC otherwise leaves calls in the loops.
// Internal to src/json.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tavrine::json::detail {

// A short replacement text (an escape, a decoded character) padded to eight
// bytes, so that writing it is one fixed-size move.
struct Piece {
  char text[8] = {};
  std::size_t size = 0;
  constexpr Piece() = default;
  constexpr Piece(std::string_view s) : size(s.size()) {
    for (std::size_t i = 0; i < s.size() && i < 8; ++i) text[i] = s[i];
  }
  constexpr explicit Piece(char c) : size(1) { text[0] = c; }
};

inline constexpr Piece kEscapeLt{"\\u003c"};
inline constexpr Piece kEscapeGt{"\\u003e"};
inline constexpr Piece kEscapeAmp{"\\u0026"};
inline constexpr Piece kEscapeLineSeparator{"\\u2028"};
inline constexpr Piece kEscapeParagraphSeparator{"\\u2029"};
inline constexpr Piece kNothing{""};

// Room to ask for ahead of the writers, generous because room that is never
// written costs nothing: compaction can only grow by the escapes of "<", ">",
// "&", U+2028 and U+2029; quoting text full of quotes grows by a sixth or more.
constexpr std::size_t compactRoom(std::size_t size) { return size + size / 8 + 16; }
constexpr std::size_t quoteRoom(std::size_t size) { return size + size / 2 + 18; }
// What a block loop asks for per block of input: eight bytes out for each byte
// in, at most, and a fixed block's overhang.
inline constexpr std::size_t kBlockRoom = 16 * 8 + 32;

// The stores of the writers, through a cursor with the room asked for: the
// block loops hold the one Sink::open() gave out, the Sink its own.
// A run of at most 16 bytes is moved as one fixed block when the input has 16
// bytes readable from its start; the bytes beyond land in the room asked for.
[[gnu::always_inline]] inline void putRun(char*& out, const char* from, const char* to, const char* readable) {
  const auto n = static_cast<std::size_t>(to - from);
  if (n <= 16 && readable - from >= 16) {
    std::memcpy(out, from, 16);
  } else {
    std::memcpy(out, from, n);
  }
  out += n;
}
[[gnu::always_inline]] inline void putPiece(char*& out, const Piece& piece) {
  std::memcpy(out, piece.text, 8);
  out += piece.size;
}

class Sink {
 public:
  // Reserves room for `expected` more bytes at the end of `out` (at least 16),
  // or more when the string holds more already.
  Sink(std::string& out, std::size_t expected) : out_(out) {
    const std::size_t used = out.size();
    const std::size_t wanted = used + (expected < 16 ? 16 : expected);
    extend(wanted > out.capacity() ? wanted : out.capacity());
    cursor_ = out_.data() + used;
    limit_ = out_.data() + out_.size();
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { out_.resize(static_cast<std::size_t>(cursor_ - out_.data())); }

  [[gnu::always_inline]] void put(char c) {
    if (cursor_ == limit_) grow(1);
    *cursor_++ = c;
  }
  void put(const char* p, std::size_t n) {
    if (static_cast<std::size_t>(limit_ - cursor_) < n) grow(n);
    if (n <= 16) {
      copySmall(cursor_, p, n);
    } else {
      std::memcpy(cursor_, p, n);
    }
    cursor_ += n;
  }
  void put(const char* p, const char* end) { put(p, static_cast<std::size_t>(end - p)); }
  void put(std::string_view text) { put(text.data(), text.size()); }

  // Writes [from, to) of an input readable up to `readable`. A short run is
  // moved as one fixed 16-byte block when the input allows it; the extra bytes
  // land in the sink's spare room and are overwritten later.
  [[gnu::always_inline]] void putRun(const char* from, const char* to, const char* readable) {
    const auto n = static_cast<std::size_t>(to - from);
    if (static_cast<std::size_t>(limit_ - cursor_) < n + 16) grow(n + 16);
    detail::putRun(cursor_, from, to, readable);
  }

  [[gnu::always_inline]] void put(const Piece& piece) {
    if (limit_ - cursor_ < 8) grow(8);
    putPiece(cursor_, piece);
  }

  // For loops that write a block of input at a time: room for `n` bytes,
  // checked once, and the cursor to write them through, which the loop keeps
  // in a local (stores through a member would have to be reloaded after every
  // byte written) and hands back with close().
  [[gnu::always_inline]] char* open(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - cursor_) < n) grow(n);
    return cursor_;
  }
  [[gnu::always_inline]] void close(char* cursor) { cursor_ = cursor; }

 private:
  // Short pieces (the text between escapes) copied with fixed-size moves that
  // overlap instead of a call to memcpy.
  static void copySmall(char* to, const char* from, std::size_t n) {
    if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
  }

  void grow(std::size_t n) {
    const auto used = static_cast<std::size_t>(cursor_ - out_.data());
    std::size_t size = out_.size() * 2;
    if (size < used + n) size = used + n;
    extend(size);
    cursor_ = out_.data() + used;
    limit_ = out_.data() + out_.size();
  }

  // Grows the string to `size` without filling the new bytes: the writer puts
  // its bytes there before the string is cut back to what was written.
  void extend(std::size_t size) {
    out_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  }

  std::string& out_;
  char* cursor_;
  char* limit_;
};

// The length of the valid UTF-8 sequence at p (at most `available` bytes
// readable), or 0 when the bytes there are not one: overlong forms, surrogates
// and values above U+10FFFF count as invalid, as in utf::nextCodePoint.
[[gnu::always_inline]] inline std::size_t utf8Length(const char* p, std::size_t available) {
  const auto b = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  const unsigned char lead = b(0);
  const auto cont = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < available && b(i) >= low && b(i) <= high;
  };
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return cont(1, low, high) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return cont(1, low, high) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace tavrine::json::detail
