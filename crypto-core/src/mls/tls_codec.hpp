#pragma once
// TLS presentation language codec as MLS uses it (RFC 9420 section 2.1): big-endian integers,
// vectors with a minimal variable-length size prefix, optional<T> as a presence byte.
//
// A struct declares its wire fields once with TLS_FIELDS(...); encode and decode follow from that
// declaration. Types whose wire form is not a plain sequence (selects on an enum) provide
//   void tls_write(tls::Writer&) const;   static T tls_read(tls::Reader&);

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "vez_crypto_core/secure_bytes.hpp"

namespace vez_crypto_core::mls::tls {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Malformed input; the text says what was wrong.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t kMaxVarint = (1u << 30) - 1;

// Grows its buffer itself so that no copy of what it wrote is ever freed unwiped: encodings of
// group states and secrets pass through here. What is not taken is wiped on destruction.
class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { wipe(out_); }

  void u8(std::uint8_t v) {
    make_room(1);
    out_.push_back(v);
  }
  void u16(std::uint16_t v) { put_be(v, 2); }
  void u32(std::uint32_t v) { put_be(v, 4); }
  void u64(std::uint64_t v) { put_be(v, 8); }
  void raw(ByteView bytes) {
    make_room(bytes.size());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void varint(std::uint64_t v);
  // opaque<V>
  void opaque(ByteView bytes) {
    varint(bytes.size());
    raw(bytes);
  }

  // Writes a vector<V> whose body `body` writes into this writer; the size prefix is filled in
  // in front of it afterwards.
  template <class F>
  void vector_body(F&& body) {
    u8(0);
    const std::size_t start = out_.size();
    body(*this);
    prefix_length(start);
  }

  [[nodiscard]] const Bytes& bytes() const noexcept { return out_; }
  [[nodiscard]] Bytes take() noexcept { return std::move(out_); }

 private:
  void put_be(std::uint64_t v, int n) {
    make_room(static_cast<std::size_t>(n));
    for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Ensures `n` more bytes fit without the vector reallocating on its own.
  void make_room(std::size_t n);
  void prefix_length(std::size_t body_start);
  Bytes out_;
};

// Decoded structures take more memory than their encoding (a one-byte blank tree node becomes
// an object of some hundred bytes). Every vector element a decode creates is charged against a
// budget proportional to the input, so a crafted message cannot make the heap grow out of
// proportion to its size.
inline constexpr std::size_t kDecodeExpansion = 16;
inline constexpr std::size_t kDecodeSlack = std::size_t{1} << 20;

class Reader {
 public:
  explicit Reader(ByteView data)
      : data_(data), own_budget_(kDecodeExpansion * data.size() + kDecodeSlack), budget_(&own_budget_) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  Reader(Reader&& other) noexcept
      : data_(other.data_),
        pos_(other.pos_),
        own_budget_(other.own_budget_),
        budget_(other.budget_ == &other.own_budget_ ? &own_budget_ : other.budget_) {}
  Reader& operator=(Reader&&) = delete;

  std::uint8_t u8() { return static_cast<std::uint8_t>(get_be(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(get_be(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(get_be(4)); }
  std::uint64_t u64() { return get_be(8); }
  ByteView raw(std::size_t n);
  std::uint64_t varint();
  // opaque<V>
  Bytes opaque() {
    auto view = raw(static_cast<std::size_t>(varint()));
    return {view.begin(), view.end()};
  }
  // The body of a vector<V> as its own reader, sharing this reader's budget.
  Reader vector_body() { return Reader(raw(static_cast<std::size_t>(varint())), budget_); }
  // Accounts for `bytes` of decoded objects; throws DecodeError once the budget is spent.
  void charge(std::size_t bytes);

  [[nodiscard]] bool empty() const noexcept { return pos_ == data_.size(); }
  [[nodiscard]] std::size_t remaining() const noexcept { return data_.size() - pos_; }
  void expect_end() const {
    if (!empty()) throw DecodeError("trailing bytes after message");
  }

 private:
  Reader(ByteView data, std::size_t* budget) : data_(data), budget_(budget) {}
  std::uint64_t get_be(std::size_t n);
  ByteView data_;
  std::size_t pos_ = 0;
  std::size_t own_budget_ = 0;
  std::size_t* budget_;
};

// A fixed byte in front of a stored layout; decoding refuses any other value.
template <std::uint8_t Version>
struct FormatTag {
  void tls_write(Writer& w) const { w.u8(Version); }
  static FormatTag tls_read(Reader& r) {
    if (r.u8() != Version) throw DecodeError("unknown stored format");
    return {};
  }
  bool operator==(const FormatTag&) const = default;
};

// ---- generic encode / decode -------------------------------------------------------------------

template <class T>
concept HasFields = requires(T& t) {
  t.tls_fields();
};
template <class T>
concept HasCustomCodec = requires(const T& t, Writer& w, Reader& r) {
  t.tls_write(w);
  { T::tls_read(r) } -> std::same_as<T>;
};
// A declared struct may check what it decoded as a whole (say, no repeated entries).
template <class T>
concept HasDecodeCheck = requires(const T& t) {
  t.tls_check();
};

template <class T>
void write(Writer& w, const T& value);
template <class T>
T read(Reader& r);

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <std::size_t N>
struct is_array<std::array<std::uint8_t, N>> : std::true_type {};

template <std::unsigned_integral T>
void write_int(Writer& w, T v) {
  if constexpr (sizeof(T) == 1) w.u8(v);
  else if constexpr (sizeof(T) == 2) w.u16(v);
  else if constexpr (sizeof(T) == 4) w.u32(v);
  else w.u64(v);
}
template <std::unsigned_integral T>
T read_int(Reader& r) {
  if constexpr (sizeof(T) == 1) return r.u8();
  else if constexpr (sizeof(T) == 2) return r.u16();
  else if constexpr (sizeof(T) == 4) return r.u32();
  else return r.u64();
}
}  // namespace detail

template <class T>
void write(Writer& w, const T& value) {
  if constexpr (HasCustomCodec<T>) {
    value.tls_write(w);
  } else if constexpr (HasFields<T>) {
    std::apply([&w](const auto&... field) { (write(w, field), ...); }, value.tls_fields());
  } else if constexpr (std::is_enum_v<T>) {
    detail::write_int(w, static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::same_as<T, bool>) {
    w.u8(value ? 1 : 0);
  } else if constexpr (std::unsigned_integral<T>) {
    detail::write_int(w, value);
  } else if constexpr (std::same_as<T, Bytes> || std::same_as<T, SecureBytes>) {
    w.opaque(value);
  } else if constexpr (detail::is_array<T>::value) {
    w.raw(value);
  } else if constexpr (detail::is_map<T>::value) {
    w.vector_body([&value](Writer& inner) {
      for (const auto& [key, element] : value) {
        write(inner, key);
        write(inner, element);
      }
    });
  } else if constexpr (detail::is_vector<T>::value) {
    w.vector_body([&value](Writer& inner) {
      for (const auto& element : value) write(inner, element);
    });
  } else if constexpr (detail::is_optional<T>::value) {
    w.u8(value ? 1 : 0);
    if (value) write(w, *value);
  } else {
    static_assert(sizeof(T) == 0, "type has no TLS encoding");
  }
}

template <class T>
T read(Reader& r) {
  if constexpr (HasCustomCodec<T>) {
    return T::tls_read(r);
  } else if constexpr (HasFields<T>) {
    T value{};
    std::apply([&r](auto&... field) { ((field = read<std::remove_cvref_t<decltype(field)>>(r)), ...); },
               value.tls_fields());
    if constexpr (HasDecodeCheck<T>) value.tls_check();
    return value;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(detail::read_int<std::underlying_type_t<T>>(r));
  } else if constexpr (std::same_as<T, bool>) {
    auto b = r.u8();
    if (b > 1) throw DecodeError("invalid boolean");
    return b == 1;
  } else if constexpr (std::unsigned_integral<T>) {
    return detail::read_int<T>(r);
  } else if constexpr (std::same_as<T, Bytes>) {
    return r.opaque();
  } else if constexpr (std::same_as<T, SecureBytes>) {
    return SecureBytes(r.opaque());
  } else if constexpr (detail::is_array<T>::value) {
    T out{};
    auto view = r.raw(out.size());
    std::copy(view.begin(), view.end(), out.begin());
    return out;
  } else if constexpr (detail::is_vector<T>::value) {
    Reader body = r.vector_body();
    T out;
    while (!body.empty()) {
      body.charge(sizeof(typename T::value_type));
      out.push_back(read<typename T::value_type>(body));
    }
    return out;
  } else if constexpr (detail::is_map<T>::value) {
    Reader body = r.vector_body();
    T out;
    while (!body.empty()) {
      body.charge(sizeof(typename T::value_type));
      auto key = read<typename T::key_type>(body);
      out.insert_or_assign(std::move(key), read<typename T::mapped_type>(body));
    }
    return out;
  } else if constexpr (detail::is_optional<T>::value) {
    switch (r.u8()) {
      case 0: return std::nullopt;
      case 1: return read<typename T::value_type>(r);
      default: throw DecodeError("invalid optional presence byte");
    }
  } else {
    static_assert(sizeof(T) == 0, "type has no TLS encoding");
  }
}

template <class T>
Bytes encode(const T& value) {
  Writer w;
  write(w, value);
  return w.take();
}

// Decodes a whole message: every byte must be consumed.
template <class T>
T decode(ByteView data) {
  Reader r(data);
  T value = read<T>(r);
  r.expect_end();
  return value;
}

}  // namespace vez_crypto_core::mls::tls

// Declares the wire fields of a struct, in wire order.
#define TLS_FIELDS(...)                               \
  auto tls_fields() { return std::tie(__VA_ARGS__); } \
  auto tls_fields() const { return std::tie(__VA_ARGS__); }
