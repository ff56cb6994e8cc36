// The content client's parsers of configuration and server text: thumbprints, checksums, header
// values, locations, proxies and PAC answers, resume metadata, PEM bundles, time settings.
#include <gtest/gtest.h>

#include <map>

#include "digest_text.h"
#include "http_values.h"
#include "pem_bundle.h"
#include "proxy_config.h"
#include "resume_state.h"
#include "run_settings.h"
#include "url.h"

namespace {

using kesclient::DigestAlgorithm;

const std::string kSha1 = "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3";
const std::string kSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// --- thumbprints ---------------------------------------------------------------------------------

struct ThumbprintCase {
    std::string text;
    DigestAlgorithm algorithm;  // kNone: refused
};

class KesThumbprint : public ::testing::TestWithParam<ThumbprintCase> {};

TEST_P(KesThumbprint, NormalisesOrRefuses) {
    const auto parsed = kesclient::ParseThumbprint(GetParam().text);
    if (GetParam().algorithm == DigestAlgorithm::kNone) {
        EXPECT_FALSE(parsed) << GetParam().text;
        return;
    }
    ASSERT_TRUE(parsed) << GetParam().text;
    EXPECT_EQ(parsed->algorithm, GetParam().algorithm);
    EXPECT_EQ(parsed->hex, GetParam().algorithm == DigestAlgorithm::kSha1 ? kSha1 : kSha256);
}

std::string Colons(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += (i ? ":" : "") + hex.substr(i, 2);
    return out;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, KesThumbprint,
    ::testing::Values(ThumbprintCase{kSha1, DigestAlgorithm::kSha1},
                      ThumbprintCase{Upper(kSha256), DigestAlgorithm::kSha256},
                      ThumbprintCase{Colons(Upper(kSha1)), DigestAlgorithm::kSha1},
                      ThumbprintCase{"  " + kSha1.substr(0, 20) + " \t" + kSha1.substr(20) + "\n",
                                     DigestAlgorithm::kSha1},
                      ThumbprintCase{"\xE2\x80\x8E" + kSha256, DigestAlgorithm::kSha256},
                      ThumbprintCase{"\xEF\xBB\xBF" + kSha1, DigestAlgorithm::kSha1},
                      ThumbprintCase{kSha1.substr(1), DigestAlgorithm::kNone},
                      ThumbprintCase{kSha1 + "0", DigestAlgorithm::kNone},
                      ThumbprintCase{kSha1.substr(1) + "g", DigestAlgorithm::kNone},
                      ThumbprintCase{kSha1.substr(1) + "-", DigestAlgorithm::kNone},
                      ThumbprintCase{"\xE2\x80" + kSha1, DigestAlgorithm::kNone},
                      ThumbprintCase{"", DigestAlgorithm::kNone}));

// --- checksums -----------------------------------------------------------------------------------

TEST(KesChecksum, AlgorithmFollowsLengthAndAgreesWithThePrefix) {
    const std::string sha512(128, 'A');
    EXPECT_EQ(kesclient::ParseChecksum(""), kesclient::Digest{});
    EXPECT_EQ(kesclient::ParseChecksum("  \t"), kesclient::Digest{});
    EXPECT_EQ(kesclient::ParseChecksum(Upper(kSha256))->hex, kSha256);
    EXPECT_EQ(kesclient::ParseChecksum(" SHA256:" + kSha256 + " ")->algorithm,
              DigestAlgorithm::kSha256);
    EXPECT_EQ(kesclient::ParseChecksum("sha512:" + sha512)->algorithm, DigestAlgorithm::kSha512);
    EXPECT_EQ(kesclient::ParseChecksum(sha512)->hex, std::string(128, 'a'));
    EXPECT_FALSE(kesclient::ParseChecksum("sha512:" + kSha256));
    EXPECT_FALSE(kesclient::ParseChecksum("sha256:" + sha512));
    EXPECT_FALSE(kesclient::ParseChecksum("md5:" + kSha256));
    EXPECT_FALSE(kesclient::ParseChecksum(kSha1));  // SHA-1 is not accepted for content
    EXPECT_FALSE(kesclient::ParseChecksum(Colons(kSha256)));
    EXPECT_FALSE(kesclient::ParseChecksum("sha256:"));
}

// --- header values -------------------------------------------------------------------------------

TEST(KesContentLength, SixtyFourBitTextAndNothingElse) {
    EXPECT_EQ(kesclient::ParseContentLength("0"), 0u);
    EXPECT_EQ(kesclient::ParseContentLength(" 4294967296\t"),
              4294967296u);  // past WinHTTP's number query
    EXPECT_EQ(kesclient::ParseContentLength("18446744073709551615"), 18446744073709551615u);
    for (const char* bad :
         {"", " ", "18446744073709551616", "-1", "+1", "1 2", "5, 5", "0x10", "1e3"}) {
        EXPECT_FALSE(kesclient::ParseContentLength(bad)) << bad;
    }
}

TEST(KesContentRange, BoundsAreConsistent) {
    const auto range = kesclient::ParseContentRange("bytes 100-199/200");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 100u);
    EXPECT_EQ(range->length(), 100u);
    EXPECT_EQ(range->complete, 200u);
    EXPECT_FALSE(kesclient::ParseContentRange("Bytes 0-0/*")->complete);
    for (const char* bad :
         {"bytes 100-199/199", "bytes 5-4/10", "bytes */200", "items 0-1/2", "bytes 0-1",
          "bytes -1/2", "bytes 0-18446744073709551616/*", "bytes 1/2-3"}) {
        EXPECT_FALSE(kesclient::ParseContentRange(bad)) << bad;
    }
}

TEST(KesValidator, StrongEtagFirstLastModifiedOnlyWithoutAnEtag) {
    EXPECT_EQ(kesclient::ChooseResumeValidator("\"abc\"", "Tue, 01 Jan 2030 00:00:00 GMT"),
              "\"abc\"");
    EXPECT_EQ(kesclient::ChooseResumeValidator("", "Tue, 01 Jan 2030 00:00:00 GMT"),
              "Tue, 01 Jan 2030 00:00:00 GMT");
    EXPECT_EQ(kesclient::ChooseResumeValidator("W/\"abc\"", "Tue, 01 Jan 2030 00:00:00 GMT"), "");
    EXPECT_EQ(kesclient::ChooseResumeValidator("abc", ""), "");
    EXPECT_EQ(kesclient::ChooseResumeValidator("\"a\"b\"", ""), "");
    // Sent back in a header: nothing that could end it or start another.
    EXPECT_EQ(kesclient::ChooseResumeValidator("\"a\r\nX: y\"", ""), "");
    EXPECT_EQ(kesclient::ChooseResumeValidator("", "Tue\r\nX: y"), "");
    EXPECT_EQ(kesclient::ChooseResumeValidator("\"" + std::string(300, 'a') + "\"", ""), "");
}

// --- locations -----------------------------------------------------------------------------------

TEST(KesUrl, ParsesHttpsOnly) {
    const auto url = kesclient::ParseHttpsUrl("HTTPS://Download.Example:8443/a/b.exe?x=1#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "download.example");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->pathAndQuery, "/a/b.exe?x=1");
    EXPECT_EQ(kesclient::ParseHttpsUrl("https://h")->pathAndQuery, "/");
    EXPECT_EQ(kesclient::ParseHttpsUrl("https://h?q")->pathAndQuery, "/?q");
    EXPECT_EQ(kesclient::ParseHttpsUrl("https://[::1]:444/x")->host, "[::1]");
    EXPECT_EQ(kesclient::ParseHttpsUrl("https://h:443/x")->ToString(), "https://h/x");
}

class KesUrlRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(KesUrlRefused, WithAReason) {
    std::string why;
    EXPECT_FALSE(kesclient::ParseHttpsUrl(GetParam(), &why));
    EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, KesUrlRefused,
                         ::testing::Values("http://h/x", "ftp://h/x", "https:/h/x", "https:h",
                                           "//h/x", "h/x", "https://", "https://:443/",
                                           "https://u:p@h/x", "https://h:0/", "https://h:65536/",
                                           "https://h:44a/", "https://h /x", "https://h/a b",
                                           "https://h\\x", "https://h/\xC3\xA9", "https://h/\x7F",
                                           "https://[::1/", "https://[zz]/", "https://h%2f/"));

struct RedirectCase {
    const char* location;
    const char* resolved;  // nullptr: refused
};

class KesRedirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(KesRedirect, ResolvesAgainstTheAnsweringLocation) {
    const auto base = kesclient::ParseHttpsUrl("https://h:8443/dir/sub/file.exe?q=1");
    const auto resolved = kesclient::ResolveLocation(*base, GetParam().location);
    if (!GetParam().resolved) {
        EXPECT_FALSE(resolved);
    } else {
        ASSERT_TRUE(resolved);
        EXPECT_EQ(*resolved, GetParam().resolved);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locations, KesRedirect,
    ::testing::Values(RedirectCase{"https://other/x", "https://other/x"},
                      RedirectCase{"http://other/x",
                                   "http://other/x"},  // resolved; refused by the parser
                      RedirectCase{"//other/x", "https://other/x"},
                      RedirectCase{"/abs/y", "https://h:8443/abs/y"},
                      RedirectCase{"next.exe", "https://h:8443/dir/sub/next.exe"},
                      RedirectCase{"../up.exe?v=2", "https://h:8443/dir/up.exe?v=2"},
                      RedirectCase{"../../../../top", "https://h:8443/top"},
                      RedirectCase{"./a/./b/../c", "https://h:8443/dir/sub/a/c"},
                      RedirectCase{"?r=2", "https://h:8443/dir/sub/file.exe?r=2"},
                      RedirectCase{" /t ", "https://h:8443/t"}, RedirectCase{"", nullptr},
                      RedirectCase{"/a\r\nSet-Cookie: x", nullptr}));

TEST(KesUrl, FileNameIsTheTextAfterTheLastSlashOrBackslash) {
    EXPECT_EQ(kesclient::FileNameFromUrl("https://h/a/setup.exe"), "setup.exe");
    EXPECT_EQ(kesclient::FileNameFromUrl("https://h/a\\pkg.tar.gz"), "pkg.tar.gz");
    EXPECT_EQ(kesclient::FileNameFromUrl("https://h/a/"), "");
    EXPECT_EQ(kesclient::FileNameFromUrl("name"), "name");
}

TEST(KesUrl, LogFormHidesTheQuery) {
    EXPECT_EQ(kesclient::UrlForLog("https://h/a.exe?sig=secret&x=1"), "https://h/a.exe?...");
    EXPECT_EQ(kesclient::UrlForLog("https://h/a.exe#part"), "https://h/a.exe");
    EXPECT_EQ(kesclient::UrlForLog("https://h/a.exe"), "https://h/a.exe");
}

// --- proxies -------------------------------------------------------------------------------------

TEST(KesProxy, NormalisesPlainHttpProxiesOnly) {
    EXPECT_EQ(kesclient::NormaliseProxy("proxy:3128"), "proxy:3128");
    EXPECT_EQ(kesclient::NormaliseProxy(" HTTP://proxy.corp:8080/ "), "proxy.corp:8080");
    EXPECT_EQ(kesclient::NormaliseProxy("proxy"), "proxy:80");
    EXPECT_EQ(kesclient::NormaliseProxy("[fe80::1]:3128"), "[fe80::1]:3128");
    for (const char* bad : {"", "https://p:1", "socks5://p:1", "u:p@proxy:1", "proxy:", "proxy:0",
                            "proxy:70000", "http://p:1/path", "pro xy:1", "[fe80::1", ":80"}) {
        EXPECT_FALSE(kesclient::NormaliseProxy(bad)) << bad;
    }
}

TEST(KesPacAnswer, KeepsUsableEntriesInOrder) {
    std::vector<std::string> skipped;
    const auto routes = kesclient::ParsePacAnswer(
        "PROXY a:8080; SOCKS s:1080;proxy b:3128 ; DIRECT; HTTPS h:443; PROXY a:8080; PROXY "
        "bad:port; bogus",
        &skipped);
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[0].proxy, "a:8080");
    EXPECT_EQ(routes[1].proxy, "b:3128");
    EXPECT_TRUE(routes[2].direct);
    EXPECT_EQ(skipped,
              (std::vector<std::string>{"SOCKS s:1080", "HTTPS h:443", "PROXY bad:port", "bogus"}));
}

TEST(KesPacAnswer, AcceptsWinHttpListForm) {
    const auto routes = kesclient::ParsePacAnswer("a:1 b:2;c:3", nullptr);
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[2].proxy, "c:3");
    EXPECT_TRUE(kesclient::ParsePacAnswer(" ; ", nullptr).empty());
}

TEST(KesRoutes, DirectOnlyWhenNothingIsConfigured) {
    using kesclient::PlanRoutes;
    using kesclient::Route;
    const std::vector<Route> pac = {Route{false, "p:1", "PAC"}, Route{true, "", "PAC"}};
    std::vector<std::string> skipped;
    auto routes = PlanRoutes(true, pac, {"q:2", "p:1", " ", "socks5://x:1"}, &skipped);
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[0].proxy, "p:1");
    EXPECT_TRUE(routes[1].direct);  // the script asked for it
    EXPECT_EQ(routes[2].proxy, "q:2");
    EXPECT_EQ(skipped, std::vector<std::string>{"socks5://x:1"});

    EXPECT_TRUE(PlanRoutes(false, {}, {}, nullptr).at(0).direct);
    EXPECT_TRUE(PlanRoutes(true, {}, {}, nullptr).empty());                 // the script failed
    EXPECT_TRUE(PlanRoutes(false, {}, {"socks5://x:1"}, nullptr).empty());  // nothing usable listed
    EXPECT_EQ(PlanRoutes(false, {}, {"", " "}, nullptr).size(), 1u);
}

// --- resume metadata -----------------------------------------------------------------------------

TEST(KesResumeState, RoundTrips) {
    const kesclient::ResumeState state{"https://h/a.exe", "\"e-1\"", "sha256:" + kSha256, 1048576,
                                       73400320};
    EXPECT_EQ(kesclient::ParseResumeState(kesclient::SerialiseResumeState(state)), state);
    kesclient::ResumeState noChecksum = state;
    noChecksum.checksum.clear();
    noChecksum.total = 0;
    EXPECT_EQ(kesclient::ParseResumeState(kesclient::SerialiseResumeState(noChecksum)), noChecksum);
}

TEST(KesResumeState, RefusesAnythingElse) {
    const std::string good =
        "kesclient-resume 1\nurl https://h/a\nvalidator \"e\"\nchecksum none\noffset 5\ntotal 10\n";
    ASSERT_TRUE(kesclient::ParseResumeState(good));
    const std::map<std::string, std::string> edits = {
        {"kesclient-resume 1", "kesclient-resume 2"},
        {"offset 5", "offset 11"},
        {"offset 5", "offset -5"},
        {"offset 5", "offset 5 "},
        {"total 10\n", "total 10"},
        {"url https://h/a\n", ""},
        {"validator \"e\"", "validator "},
        {"checksum none", "checksum none\nchecksum none"},
        {"checksum none", "colour blue"},
        {"url https://h/a", "url https://h/\x01"},
        {"offset 5", "offset 99999999999999999999"},
        {"total 10", "total\t10"},
    };
    for (const auto& [from, to] : edits) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        EXPECT_FALSE(kesclient::ParseResumeState(text)) << text;
    }
    EXPECT_FALSE(kesclient::ParseResumeState(
        good + std::string(kesclient::kMaxResumeStateBytes, '#') + "\n"));
}

// --- PEM bundles ---------------------------------------------------------------------------------

TEST(KesBase64, StrictDecoding) {
    EXPECT_EQ(kesclient::DecodeBase64("TWFu"), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
    EXPECT_EQ(kesclient::DecodeBase64("TW\r\nE="), (std::vector<std::uint8_t>{'M', 'a'}));
    EXPECT_EQ(kesclient::DecodeBase64("TQ=="), (std::vector<std::uint8_t>{'M'}));
    for (const char* bad : {"TQ=", "TR==", "T===", "TQ==TQ==", "TW-u", "TWF"}) {
        EXPECT_FALSE(kesclient::DecodeBase64(bad)) << bad;
    }
}

TEST(KesPemBundle, TakesCertificateBlocksAndSkipsTheRest) {
    const std::string bundle =
        "# comment\n-----BEGIN CERTIFICATE-----\nTWFu\n-----END CERTIFICATE-----\n"
        "-----BEGIN PRIVATE KEY-----\n!!not base64!!\n-----END PRIVATE KEY-----\n"
        "-----BEGIN CERTIFICATE-----\r\nTQ==\r\n-----END CERTIFICATE-----\r\n";
    const auto certificates = kesclient::ParsePemCertificates(bundle, nullptr);
    ASSERT_TRUE(certificates);
    ASSERT_EQ(certificates->size(), 2u);
    EXPECT_EQ((*certificates)[1], std::vector<std::uint8_t>{'M'});
}

TEST(KesPemBundle, RefusesEmptyAndMalformedBundles) {
    for (const char* bad : {"", "just text", "-----BEGIN CERTIFICATE-----\nTWFu\n",
                            "-----BEGIN CERTIFICATE-----\nTW@u\n-----END CERTIFICATE-----\n",
                            "-----BEGIN CERTIFICATE-----\n\n-----END CERTIFICATE-----\n",
                            "-----BEGIN PRIVATE KEY-----\nTWFu\n-----END PRIVATE KEY-----\n"}) {
        std::string why;
        EXPECT_FALSE(kesclient::ParsePemCertificates(bad, &why)) << bad;
        EXPECT_FALSE(why.empty());
    }
}

// --- time settings -------------------------------------------------------------------------------

TEST(KesRunSettings, EnvironmentOverridesWithinBounds) {
    std::map<std::string, std::string> env = {{"KESCLIENT_STALL_TIMEOUT_MS", "1500"},
                                              {"KESCLIENT_CONNECT_TIMEOUT_MS", "99"},
                                              {"KESCLIENT_RUN_TIMEOUT_MS", "604800000"}};
    const auto lookup = [&env](const char* name) { return env[name]; };
    auto settings = kesclient::LoadRunSettings(lookup);
    EXPECT_EQ(settings.stallTimeoutMs, 1500u);
    EXPECT_EQ(settings.connectTimeoutMs,
              kesclient::RunSettings{}.connectTimeoutMs);  // below 100 ms
    EXPECT_EQ(settings.runTimeoutMs, 604800000u);
    env["KESCLIENT_RUN_TIMEOUT_MS"] = "604800001";
    env["KESCLIENT_STALL_TIMEOUT_MS"] = "15s";
    settings = kesclient::LoadRunSettings(lookup);
    EXPECT_EQ(settings.runTimeoutMs, kesclient::RunSettings{}.runTimeoutMs);
    EXPECT_EQ(settings.stallTimeoutMs, kesclient::RunSettings{}.stallTimeoutMs);
}

}  // namespace
