// Windows-only parts of the host that run without a WebView2 runtime.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "resource_policy.hpp"
#include "win/device_secret_win.hpp"
#include "win/environment_options.hpp"
#include "win/runtime.hpp"
#include "win/text.hpp"
#include "win/web_policy.hpp"

namespace kz::host::win {
namespace {

// The samples cover the empty string and every UTF-8 length: ASCII, the two-byte umlaut, the
// three-byte dash and the four-byte lock.
TEST(WinText, Utf8AndUtf16RoundTrip) {
  for (const std::string text : {"", "Kelvrane Zire", "Schlüssel \xe2\x80\x93 \xf0\x9f\x94\x92 ok"}) {
    EXPECT_EQ(narrow(widen(text)), text);
  }
  // A round trip alone would also pass if both directions shared the same error, so this pins the
  // UTF-16 form. U+1F512 minus 0x10000 is 0xF512; its upper bits 0x3D give D83D and its lower ten
  // bits 0x112 give DD12.
  EXPECT_EQ(widen("\xf0\x9f\x94\x92"), std::wstring(L"\xd83d\xdd12"));  // one surrogate pair
}

TEST(WinRuntime, ClientLibrarySitsInTheVersionFolder) {
  const std::wstring expected =
      L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91\\EBWebView\\x64\\"
      L"EmbeddedBrowserWebView.dll";
  EXPECT_EQ(runtime_client_dll(L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91"),
            expected);
  // A trailing backslash on the folder must not lead to a doubled separator.
  EXPECT_EQ(runtime_client_dll(L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91\\"),
            expected);
}

TEST(WinRuntime, NoLoaderAndNoRegisteredRuntimeFindsNothing) {
  // The unit-test prefix has neither; the executable's folder holds no loader.
  EXPECT_FALSE(installed_runtime_folder().has_value());
  EXPECT_FALSE(Runtime::find(L"C:\\windows").has_value());
}

TEST(WinWebPolicy, EveryResponseCarriesItsTypeAndTheResourcePolicy) {
  // The exact comparison also fixes the separator: CRLF between the two headers and none after the
  // last.
  EXPECT_EQ(response_headers("text/html"),
            "Content-Type: text/html\r\nContent-Security-Policy: " + std::string(kResourcePolicy));
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
}

TEST(WinWebPolicy, PermissionsOnlyForTheAppOriginAndWhatTheMessengerUses) {
  struct Case {
    std::string_view uri;
    wv2::PermissionKind kind;
    bool granted;
  };
  const Case cases[] = {
      {"kelvrane://app/index.html", wv2::kPermissionCamera, true},
      {"kelvrane://app/index.html", wv2::kPermissionMicrophone, true},
      {"kelvrane://app/index.html", wv2::kPermissionNotifications, true},
      {"kelvrane://app/index.html", wv2::kPermissionClipboardRead, true},
      {"kelvrane://app/index.html", wv2::kPermissionGeolocation, false},
      {"kelvrane://app/index.html", wv2::kPermissionOtherSensors, false},
      {"kelvrane://app/index.html", static_cast<wv2::PermissionKind>(42), false},
      {"https://relay.example/", wv2::kPermissionCamera, false},
      {"kelvrane://application/", wv2::kPermissionMicrophone, false},
  };
  // All rows share this one line, so the URI and kind are printed to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(grants_permission(c.uri, c.kind), c.granted) << c.uri << " " << c.kind;
}

TEST(WinEnvironmentOptions, RegistersTheAppSchemeAsSecureWithAuthority) {
  const auto options = make_environment_options();
  const auto schemes = options.query<wv2::ICoreWebView2EnvironmentOptions4>(wv2::kIID_ICoreWebView2EnvironmentOptions4);
  ASSERT_TRUE(schemes);
  UINT32 count = 0;
  wv2::ICoreWebView2CustomSchemeRegistration** list = nullptr;
  ASSERT_EQ(schemes->GetCustomSchemeRegistrations(&count, &list), S_OK);
  // Must stop the test on failure, because list[0] is read next.
  ASSERT_EQ(count, 1u);
  // The caller owns both the array and the reference in it. The element has to be taken out before
  // the array is freed; CoTaskMemFree releases only the array's memory, not the object.
  const auto scheme = ComPtr<wv2::ICoreWebView2CustomSchemeRegistration>::adopt(list[0]);
  CoTaskMemFree(list);
  CoTaskString name;
  BOOL secure = FALSE;
  BOOL authority = FALSE;
  UINT32 origins = 0;
  LPWSTR* origin_list = nullptr;
  // The results of these getters are not checked. The variables start as FALSE and 0, so a getter
  // that writes nothing makes an expectation below fail.
  scheme->get_SchemeName(name.put());
  scheme->get_TreatAsSecure(&secure);
  scheme->get_HasAuthorityComponent(&authority);
  scheme->GetAllowedOrigins(&origins, &origin_list);
  EXPECT_EQ(name.utf8(), "kelvrane");
  EXPECT_TRUE(secure);
  EXPECT_TRUE(authority);
  ASSERT_EQ(origins, 1u);
  EXPECT_EQ(narrow(origin_list[0]), "kelvrane://app");
  // Each string is its own allocation and is freed before the array that holds its pointer.
  CoTaskMemFree(origin_list[0]);
  CoTaskMemFree(origin_list);

  CoTaskString version;
  options->get_TargetCompatibleBrowserVersion(version.put());
  EXPECT_EQ(version.utf8(), narrow(kTargetBrowserVersion));
}

TEST(WinDeviceSecret, CreatedOnceSealedForTheUserAndLeftAloneWhenUnreadable) {
  namespace fs = std::filesystem;
  // The process id keeps test runs in parallel from sharing a folder; the removal below clears
  // what an earlier process with the same id left behind.
  const fs::path folder = fs::temp_directory_path() / ("kz-device-secret-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(folder);
  const auto first = load_device_secret(folder);
  ASSERT_TRUE(first.has_value());
  // 64 lowercase hex digits stand for 32 bytes.
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{64}"))) << *first;
  // The second call finds the file of the first and must return the same secret, not a new one.
  EXPECT_EQ(load_device_secret(folder), first);

  const fs::path file = folder / kDeviceSecretFile;
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  EXPECT_GT(sealed.size(), 32u);
  // Finding even the first 16 digits in the file would mean the hex text was stored in the clear.
  EXPECT_EQ(sealed.find(first->substr(0, 16)), std::string::npos);

  // Sealed elsewhere (another user or machine): no secret, and the file stays for its owner.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "not a DPAPI blob";
  // The temporary stream above is closed at the end of its statement, so the bogus content is on
  // disk before this call reads it.
  EXPECT_FALSE(load_device_secret(folder).has_value());
  std::ifstream again(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), "not a DPAPI blob");
  // Windows refuses to delete a file that is still open this way, so the stream is closed before
  // the folder is removed.
  again.close();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kz::host::win
