#pragma once
// The one error type of the crypto core. Its message is the kind's fixed prefix followed by
// the detail; callers show or log it and never parse it.

#include <stdexcept>
#include <string>
#include <string_view>

namespace vez_crypto_core {

enum class ErrorKind {
  MlsProtocol,
  Cryptographic,
  Vault,
  InvalidPadding,
  GroupNotFound,
  Serialization,
};

class CryptoCoreError : public std::runtime_error {
 public:
  CryptoCoreError(ErrorKind kind, std::string_view detail = {})
      : std::runtime_error(compose(kind, detail)), kind_(kind) {}

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }

  static CryptoCoreError mls(std::string_view detail) { return {ErrorKind::MlsProtocol, detail}; }
  static CryptoCoreError crypto(std::string_view detail) { return {ErrorKind::Cryptographic, detail}; }
  static CryptoCoreError vault(std::string_view detail) { return {ErrorKind::Vault, detail}; }
  static CryptoCoreError padding() { return CryptoCoreError{ErrorKind::InvalidPadding}; }
  static CryptoCoreError group_not_found(std::string_view group_id) { return {ErrorKind::GroupNotFound, group_id}; }
  static CryptoCoreError serialization(std::string_view parser_message) {
    return {ErrorKind::Serialization, parser_message};
  }

 private:
  static std::string compose(ErrorKind kind, std::string_view detail) {
    std::string_view prefix;
    switch (kind) {
      case ErrorKind::MlsProtocol: prefix = "MLS protocol error: "; break;
      case ErrorKind::Cryptographic: prefix = "Cryptographic error: "; break;
      case ErrorKind::Vault: prefix = "Vault error: "; break;
      case ErrorKind::InvalidPadding: return "Invalid padding";
      case ErrorKind::GroupNotFound: prefix = "Group not found: "; break;
      case ErrorKind::Serialization: prefix = "Serialization error: "; break;
    }
    std::string message(prefix);
    message.append(detail);
    return message;
  }

  ErrorKind kind_;
};

// A JSON text that cannot be read or written, or bytes that are not UTF-8 where a text is due.
// Its message is the parser's or converter's own text, without prefix.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vez_crypto_core
