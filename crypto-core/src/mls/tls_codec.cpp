/*
 * Writes and reads the length prefixes and raw bytes beneath the message encodings. On the writing
 * side, prefix_length() fills in a vector's size once its body is complete, using make_room() to
 * grow the buffer. On the reading side, integers and byte runs go through raw(), which checks
 * bounds and moves the position.
 */
#include "mls/tls_codec.hpp"

#include <algorithm>
#include <array>

namespace vez_crypto_core::mls::tls {

namespace {

// The QUIC-style variable-length encoding of v into `out`; returns how many bytes it takes.
std::size_t encode_varint(std::uint64_t v, std::array<std::uint8_t, 4>& out) {
  if (v <= 0x3f) {
    out[0] = static_cast<std::uint8_t>(v);
    return 1;
  }
  if (v <= 0x3fff) {
    // The top two bits give the width: 300 is 0x012c and becomes 0x41 0x2c.
    v |= 0x4000;
    out = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 0, 0};
    return 2;
  }
  if (v <= kMaxVarint) {
    v |= 0x80000000u;
    out = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
           static_cast<std::uint8_t>(v)};
    return 4;
  }
  throw std::length_error("vector too long for a variable-length size");
}

}  // namespace

void Writer::varint(std::uint64_t v) {
  std::array<std::uint8_t, 4> encoded{};
  raw(ByteView(encoded.data(), encode_varint(v, encoded)));
}

// Grows by hand because a vector reallocating by itself would free the old buffer with its
// contents intact; here it is wiped first.
void Writer::make_room(std::size_t n) {
  if (out_.capacity() - out_.size() >= n) return;
  Bytes grown;
  grown.reserve(std::max({out_.capacity() * 2, out_.size() + n, std::size_t{64}}));
  grown.assign(out_.begin(), out_.end());
  wipe(out_);
  out_.swap(grown);
}

void Writer::prefix_length(std::size_t body_start) {
  // The body follows a one-byte placeholder; only a body too long for a one-byte prefix is moved
  // (once, by the extra bytes). The room is made first so that the move never reallocates.
  std::array<std::uint8_t, 4> encoded{};
  const std::size_t width = encode_varint(out_.size() - body_start, encoded);
  if (width > 1) {
    make_room(width - 1);
    out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(body_start), width - 1, 0);
  }
  // Starts at the placeholder, one byte before the body. A 300-byte body was shifted by one,
  // making room for both prefix bytes.
  std::copy_n(encoded.begin(), width, out_.begin() + static_cast<std::ptrdiff_t>(body_start - 1));
}

void Reader::charge(std::size_t bytes) {
  if (bytes > *budget_) throw DecodeError("decoded size out of proportion to the input");
  *budget_ -= bytes;
}

std::uint64_t Reader::varint() {
  std::uint8_t first = u8();
  const unsigned prefix = first >> 6;
  if (prefix == 3) throw DecodeError("invalid variable-length integer prefix");
  const std::size_t length = std::size_t{1} << prefix;
  std::uint64_t v = first & 0x3f;
  for (std::size_t i = 1; i < length; ++i) v = (v << 8) | u8();
  // Rejects values that fit a shorter form: below 64 in two bytes, below 16384 in four. One-byte
  // values must skip this test, as their shift count would be invalid.
  if (prefix >= 1 && v < (std::uint64_t{1} << (8 * (length / 2) - 2))) {
    throw DecodeError("variable-length integer not minimally encoded");
  }
  return v;
}

// Returns a view into the input, not a copy; the position is unchanged on failure.
ByteView Reader::raw(std::size_t n) {
  if (n > remaining()) throw DecodeError("unexpected end of data");
  auto view = data_.subspan(pos_, n);
  pos_ += n;
  return view;
}

std::uint64_t Reader::get_be(std::size_t n) {
  auto view = raw(n);
  std::uint64_t v = 0;
  for (auto b : view) v = (v << 8) | b;
  return v;
}

}  // namespace vez_crypto_core::mls::tls
