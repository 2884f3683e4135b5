// HTTPS and WSS served by the relay itself, with a self-signed certificate made for the test.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdlib>
#include <filesystem>

#include "relay_client.hpp"

namespace kz::relay::test {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace fs = std::filesystem;
using net::ip::tcp;
using nlohmann::json;

// Makes a key and a self-signed certificate in a folder of its own and deletes them with the
// object, so it has to outlive whatever still reads the files.
class Certificate {
 public:
  Certificate() : dir_(fs::temp_directory_path() / unique_id("kz-tls")) {
    fs::create_directories(dir_);
    // -nodes leaves the key without a passphrase, so the relay can load it unattended.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key().string() + " -out " + cert().string() + " 2>/dev/null";
    // The command's stderr is thrown away, so this exception is the only sign that openssl is
    // absent or failed.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
  }
  ~Certificate() { fs::remove_all(dir_); }
  [[nodiscard]] fs::path cert() const { return dir_ / "cert.pem"; }
  [[nodiscard]] fs::path key() const { return dir_ / "key.pem"; }

 private:
  fs::path dir_;
};

class TlsTest : public ::testing::Test {
 protected:
  TlsTest() {
    // A self-signed certificate is its own issuer, so loading it as the trusted file is enough to
    // verify it. With verify_peer the handshake fails if the relay presents a different one.
    client_tls.load_verify_file(certificate.cert().string());
    client_tls.set_verify_mode(net::ssl::verify_peer);
  }

  // A TLS connection that trusts only the test's certificate.
  beast::ssl_stream<beast::tcp_stream> connect() {
    beast::ssl_stream<beast::tcp_stream> stream(ioc, client_tls);
    beast::get_lowest_layer(stream).expires_after(10s);
    beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), relay.port()));
    // Throws when verification fails, so a test that gets a stream back has a verified TLS
    // session.
    stream.handshake(net::ssl::stream_base::client);
    return stream;
  }

  // Declared before the relay because the files must exist when the relay starts; in reverse
  // order, they are deleted only after it has stopped.
  Certificate certificate;
  RelayProcess relay{{"--tls-cert", certificate.cert().string(), "--tls-key", certificate.key().string()}};
  net::io_context ioc;
  net::ssl::context client_tls{net::ssl::context::tls_client};
};

TEST_F(TlsTest, HttpsAndWssCarryTheApi) {
  EXPECT_NE(relay.listening_line().find("https://"), std::string::npos);
  const std::string mailbox = unique_id("mailbox");
  {
    auto stream = connect();
    http::request<http::string_body> post{http::verb::post, "/api/v1/mailbox/" + mailbox + "/send", 11};
    post.set(http::field::host, "127.0.0.1");
    post.set(http::field::content_type, "application/json");
    post.set("X-Mailbox-Auth", "auth");
    post.body() = json{{"ciphertext", "sealed"}}.dump();
    // Sets the Content-Length from the body, so it has to come after the body is assigned; the
    // relay needs it to know where the request ends.
    post.prepare_payload();
    http::write(stream, post);
    beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    http::read(stream, buffer, answer);
    EXPECT_EQ(answer.result_int(), 200) << answer.body();
  }

  // connect has already done the TLS handshake, so only the WebSocket upgrade is left to do on
  // this stream.
  beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(connect());
  beast::get_lowest_layer(ws).expires_never();
  ws.handshake("127.0.0.1", "/ws");
  // Uses the same token as the post above, which bound the mailbox to it; another one would not
  // match.
  ws.write(net::buffer(json{{"op", "subscribe_mailbox"}, {"mailbox_id", mailbox}, {"auth", "auth"}}.dump()));
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(json::parse(beast::buffers_to_string(buffer.data()))["type"], "subscribed");
}

TEST_F(TlsTest, PlainHttpOnTheTlsPortIsNotServed) {
  HttpClient plain(relay.port());
  const std::string answer = plain.raw("GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  // The relay may answer with anything or nothing, as long as the "status" key does not come back
  // in plain text.
  EXPECT_EQ(answer.find("\"status\""), std::string::npos);
  // And the relay still serves TLS clients afterwards.
  auto stream = connect();
  http::request<http::empty_body> get{http::verb::get, "/api/v1/health", 11};
  get.set(http::field::host, "127.0.0.1");
  http::write(stream, get);
  beast::flat_buffer buffer;
  http::response<http::string_body> health;
  http::read(stream, buffer, health);
  EXPECT_EQ(health.result_int(), 200);
}

TEST(TlsFlagsTest, AMissingOrUnreadableCertificateStopsTheStart) {
  // The first set gives a certificate without a key, the second names both but neither file
  // exists.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--tls-cert", "/nonexistent.pem"},
        std::vector<std::string>{"--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.key"}}) {
    std::vector<std::string> full{"--listen", "127.0.0.1:0"};
    full.insert(full.end(), args.begin(), args.end());
    const ExitResult result = run_relay_to_exit(full);
    EXPECT_NE(result.status, 0);
    // The relay has to say why it stopped, not just exit with an error.
    EXPECT_FALSE(result.stderr_text.empty());
  }
}

}  // namespace
}  // namespace kz::relay::test
