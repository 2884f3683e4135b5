// kz-release-key: the release key of update manifests, on the release machine only.
//   kz-release-key generate KEY_FILE            new key; writes the private seed (mode 0600, never
//                                                over an existing file), prints the public key
//   kz-release-key public KEY_FILE              prints the public key of a key file
//   kz-release-key sign KEY_FILE IN OUT         writes the signed manifest OUT for the fields of IN
//   kz-release-key verify PUBLIC_KEY MANIFEST   checks a signed manifest as the clients do

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "manifest_signing.hpp"
#include "update_manifest.hpp"

namespace {

using namespace kz::host;

// Binary mode and a single read of the whole buffer keep the bytes as they are on disk.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_new_private_file(const std::string& path, const std::string& text) {
  // O_EXCL makes the check for an existing file and the creation one step, and the mode applies
  // from the moment the file exists.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path + " (it must not exist yet)");
  // A short write counts as a failure too. close() comes first in the condition below, so the
  // descriptor is released in either case.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (::close(fd) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

// Wipes the base64 text once the seed is decoded; wiping the returned seed is up to the caller.
ReleaseSeed read_seed(const std::string& path) {
  std::string text = read_file(path);
  const ReleaseSeed seed = parse_release_seed(text);
  sodium_memzero(text.data(), text.size());
  return seed;
}

int usage() {
  std::cerr << "usage: kz-release-key generate KEY_FILE\n"
               "       kz-release-key public KEY_FILE\n"
               "       kz-release-key sign KEY_FILE MANIFEST_IN MANIFEST_OUT\n"
               "       kz-release-key verify PUBLIC_KEY MANIFEST\n";
  return 2;
}

int run(int argc, char** argv) {
  // argc counts the program name, so sign with its three arguments has 5. Without a command the
  // string is empty and the call ends in usage().
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "generate" && argc == 3) {
    ReleaseSeed seed = generate_release_seed();
    std::string text = release_key_file_text(seed);
    // Comes before the public key is printed, so a key that is shown has its seed on disk.
    write_new_private_file(argv[2], text);
    sodium_memzero(text.data(), text.size());
    std::cout << release_public_key(seed) << "\n";
    sodium_memzero(seed.data(), seed.size());
    return 0;
  }
  if (command == "public" && argc == 3) {
    ReleaseSeed seed = read_seed(argv[2]);
    std::cout << release_public_key(seed) << "\n";
    sodium_memzero(seed.data(), seed.size());
    return 0;
  }
  if (command == "sign" && argc == 5) {
    ReleaseSeed seed = read_seed(argv[2]);
    const std::string signed_manifest = sign_manifest(read_file(argv[3]), seed);
    // Lets the operator compare the key with the one the builds were given.
    std::cerr << "signed with the key " << release_public_key(seed) << "\n";
    sodium_memzero(seed.data(), seed.size());
    // Opened only after signing has succeeded, so a refused manifest leaves an existing output
    // file as it was. The input has been read completely by then, so both paths may name the same
    // file.
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    // The flush brings out errors, such as a full disk, that buffering would hide until the
    // destructor runs.
    if (!(out << signed_manifest) || !out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[4]);
    return 0;
  }
  if (command == "verify" && argc == 4) {
    const auto doc = nlohmann::json::parse(read_file(argv[3]), nullptr, false);
    // get<std::string> would throw on a missing or differently typed value. With these checks such
    // a file, or one that is not JSON, is reported as not signed.
    const bool texts = doc.is_object() && doc.contains("signed") && doc["signed"].is_string() &&
                       doc.contains("signature") && doc["signature"].is_string();
    const auto manifest =
        texts ? verify_update_manifest(doc["signed"].get<std::string>(), doc["signature"].get<std::string>(), argv[2])
              : std::nullopt;
    if (!manifest) {
      std::cerr << "NOT signed by " << argv[2] << "\n";
      return 1;
    }
    std::cout << "signed by " << argv[2] << ": version " << manifest->version << " (" << manifest->version_code
              << ")\n";
    return 0;
  }
  // Reached by an unknown command or a wrong number of arguments; its status 2 differs from the 1
  // of a failed operation.
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kz-release-key: " << e.what() << "\n";
    return 1;
  }
}
