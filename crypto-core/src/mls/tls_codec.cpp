#include "mls/tls_codec.hpp"

#include <algorithm>

namespace vez_crypto_core::mls::tls {

void Writer::varint(std::uint64_t v) {
  if (v <= 0x3f) {
    u8(static_cast<std::uint8_t>(v));
  } else if (v <= 0x3fff) {
    u16(static_cast<std::uint16_t>(0x4000 | v));
  } else if (v <= kMaxVarint) {
    u32(static_cast<std::uint32_t>(0x80000000u | v));
  } else {
    throw std::length_error("vector too long for a variable-length size");
  }
}

void Writer::make_room(std::size_t n) {
  if (out_.capacity() - out_.size() >= n) return;
  Bytes grown;
  grown.reserve(std::max({out_.capacity() * 2, out_.size() + n, std::size_t{64}}));
  grown.assign(out_.begin(), out_.end());
  wipe(out_);
  out_.swap(grown);
}

void Writer::prefix_length(std::size_t body_start) {
  const std::size_t length = out_.size() - body_start;
  // Encode the prefix at the end, then rotate it in front of the body: the room is made first,
  // so the rotation moves bytes within the buffer and never reallocates.
  varint(length);
  std::rotate(out_.begin() + static_cast<std::ptrdiff_t>(body_start),
              out_.begin() + static_cast<std::ptrdiff_t>(body_start + length), out_.end());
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
  if (prefix >= 1 && v < (std::uint64_t{1} << (8 * (length / 2) - 2))) {
    throw DecodeError("variable-length integer not minimally encoded");
  }
  return v;
}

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
