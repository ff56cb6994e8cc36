// The content client's parsers of configuration and server text. Canonical forms, round trips,
// decimal limits and header safety over arbitrary input are the fuzz targets' (tests/fuzz); these
// rows pin what each parser accepts and refuses at its edges.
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
const std::string kSha512(128, 'a');

// "" when refused, else the normal form.
std::string Text(const std::optional<kesclient::Digest>& d) {
    return d ? std::to_string(static_cast<int>(d->algorithm)) + ":" + d->hex : "";
}

TEST(KesDigest, ThumbprintsAndChecksumsNormaliseOrRefuse) {
    const std::string sha1 = Text(kesclient::Digest{DigestAlgorithm::kSha1, kSha1});
    const std::string sha256 = Text(kesclient::Digest{DigestAlgorithm::kSha256, kSha256});
    const std::string sha512 = Text(kesclient::Digest{DigestAlgorithm::kSha512, kSha512});
    const std::pair<std::string, std::string> prints[] = {
        {"A9:4A:8F:E5:CC:B1:9B:A6:1C:4C:08:73:D3:91:E9:87:98:2F:BB:D3", sha1},
        {"\xE2\x80\x8E" + kSha256, sha256}, {"\xEF\xBB\xBF" + kSha1, sha1},
        {"  " + kSha1.substr(0, 20) + " \t" + kSha1.substr(20) + "\n", sha1},
        {kSha1.substr(1), ""}, {kSha1 + "0", ""}, {kSha1.substr(1) + "g", ""},
        {"\xE2\x80" + kSha1, ""}, {"", ""},
    };
    for (const auto& [text, want] : prints)
        EXPECT_EQ(Text(kesclient::ParseThumbprint(text)), want) << text;
    const std::pair<std::string, std::string> sums[] = {
        {"  \t", Text(kesclient::Digest{})},
        {"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", sha256},
        {" SHA256:" + kSha256 + " ", sha256}, {"sha512:" + kSha512, sha512}, {kSha512, sha512},
        {"sha512:" + kSha256, ""}, {"md5:" + kSha256, ""}, {kSha1, ""}, {"sha", ""},
    };
    for (const auto& [text, want] : sums)
        EXPECT_EQ(Text(kesclient::ParseChecksum(text)), want) << text;
}

TEST(KesHttpValues, LengthRangeAndValidatorAtTheirEdges) {
    EXPECT_EQ(kesclient::ParseContentLength(" 4294967296\t"), 4294967296u);  // past 32 bits
    for (const char* bad : {" ", "1 2", "5, 5"})
        EXPECT_FALSE(kesclient::ParseContentLength(bad)) << bad;

    const auto range = kesclient::ParseContentRange("bytes 100-199/200");
    ASSERT_TRUE(range);
    EXPECT_EQ(std::tuple(range->first, range->length(), *range->complete),
              std::tuple(100u, 100u, 200u));
    EXPECT_EQ(kesclient::ParseContentRange("Bytes 5-5/*")->length(), 1u);
    for (const char* bad : {"bytes 100-199/199", "bytes 5-4/10", "bytes */200", "items 0-1/2",
                            "bytes 0-1", "bytes -1/2", "bytes 1/2-3"})
        EXPECT_FALSE(kesclient::ParseContentRange(bad)) << bad;

    const std::string date = "Tue, 01 Jan 2030 00:00:00 GMT";
    const std::string validators[][3] = {  // ETag, Last-Modified, the one sent back
        {"\"abc\"", date, "\"abc\""}, {"", date, date}, {"W/\"abc\"", date, ""}, {"abc", "", ""},
        {"\"a\"b\"", "", ""}, {"\"" + std::string(300, 'a') + "\"", "", ""},
    };
    for (const auto& v : validators)
        EXPECT_EQ(kesclient::ChooseResumeValidator(v[0], v[1]), v[2]) << v[0];
}

TEST(KesUrl, ParsesHttpsOnlyAndResolvesRedirects) {
    const auto url = kesclient::ParseHttpsUrl("HTTPS://Download.Example:8443/a/b.exe?x=1#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->ToString(), "https://download.example:8443/a/b.exe?x=1");
    for (const auto& [text, want] : std::map<std::string, std::string>{
             {"https://h", "https://h/"}, {"https://h?q", "https://h/?q"},
             {"https://[::1]:444/x", "https://[::1]:444/x"}, {"https://h:443/x", "https://h/x"},
             {"https://h:65535/", "https://h:65535/"}, {"https://h:00443/", "https://h/"}})
        EXPECT_EQ(kesclient::ParseHttpsUrl(text)->ToString(), want);
    for (const char* bad : {"http://h/x", "https:/h/x", "//h/x", "https://", "https://:443/",
                            "https://u:p@h/x", "https://h:0/", "https://h:65536/",
                            "https://h:044300/", "https://h/a b", "https://h\\x", "https://h/\x7F",
                            "https://[::1/", "https://[zz]/", "https://h%2f/"}) {
        std::string why;
        EXPECT_FALSE(kesclient::ParseHttpsUrl(bad, &why)) << bad;
        EXPECT_FALSE(why.empty());
    }

    const auto base = kesclient::ParseHttpsUrl("https://h:8443/dir/sub/file.exe?q=1");
    const std::pair<const char*, const char*> redirects[] = {
        {"https://other/x", "https://other/x"}, {"http://other/x", "http://other/x"},
        {"//other/x", "https://other/x"}, {"/abs/y", "https://h:8443/abs/y"},
        {"next.exe", "https://h:8443/dir/sub/next.exe"},
        {"../up.exe?v=2", "https://h:8443/dir/up.exe?v=2"},
        {"../../../../top", "https://h:8443/top"}, {"./a/./b/../c", "https://h:8443/dir/sub/a/c"},
        {"?r=2", "https://h:8443/dir/sub/file.exe?r=2"}, {" /t ", "https://h:8443/t"},
        {"", ""}, {"/a\r\nSet-Cookie: x", ""},
    };
    for (const auto& [location, want] : redirects)
        EXPECT_EQ(kesclient::ResolveLocation(*base, location).value_or(""), want) << location;

    EXPECT_EQ(kesclient::FileNameFromUrl("https://h/a\\pkg.tar.gz"), "pkg.tar.gz");
    EXPECT_EQ(kesclient::FileNameFromUrl("https://h/a/"), "");
    EXPECT_EQ(kesclient::UrlForLog("https://h/a.exe?sig=secret&x=1"), "https://h/a.exe?...");
    EXPECT_EQ(kesclient::UrlForLog("https://h/a.exe#part"), "https://h/a.exe");
}

TEST(KesProxy, PlainHttpProxiesPacAnswersAndTheRoutePlan) {
    for (const auto& [text, want] : std::map<std::string, std::string>{
             {" HTTP://proxy.corp:8080/ ", "proxy.corp:8080"}, {"proxy", "proxy:80"},
             {"[fe80::1]:3128", "[fe80::1]:3128"}, {"p:65535", "p:65535"}, {"p:03128", "p:3128"}})
        EXPECT_EQ(kesclient::NormaliseProxy(text).value_or("refused"), want) << text;
    for (const char* bad : {"", "https://p:1", "socks5://p:1", "proxy:", "proxy:0", "proxy:65536",
                            "p:031280", "http://p:1/path", "[fe80::1", ":80"})
        EXPECT_FALSE(kesclient::NormaliseProxy(bad)) << bad;

    std::vector<std::string> skipped;
    const auto pac = kesclient::ParsePacAnswer(
        "PROXY a:8080; SOCKS s:1080;proxy b:3128 ; DIRECT; HTTPS h:443; PROXY a:8080; PROXY "
        "bad:port; bogus",
        &skipped);
    const std::vector<kesclient::Route> want = {{false, "a:8080", ""}, {false, "b:3128", ""}, {}};
    EXPECT_EQ(pac, want);
    EXPECT_EQ(skipped,
              (std::vector<std::string>{"SOCKS s:1080", "HTTPS h:443", "PROXY bad:port", "bogus"}));
    EXPECT_EQ(kesclient::ParsePacAnswer("a:1 b:2;c:3", nullptr).at(2).proxy, "c:3");  // WinHTTP

    using kesclient::PlanRoutes;
    const std::vector<kesclient::Route> script = {{false, "p:1", "PAC"}, {true, "", "PAC"}};
    skipped.clear();
    // Order, duplicates and when a direct route may appear are pac_answer's fuzz target's.
    const auto routes = PlanRoutes(true, script, {"q:2", "p:1", " ", "socks5://x:1"}, &skipped);
    EXPECT_EQ(routes.at(2), (kesclient::Route{false, "q:2", "list"}));
    EXPECT_EQ(skipped, std::vector<std::string>{"socks5://x:1"});
}

TEST(KesResumeState, ReadsOnlyWhatItWrites) {
    const std::string good =
        "kesclient-resume 1\nurl https://h/a\nvalidator \"e\"\nchecksum none\noffset 5\ntotal 10\n";
    EXPECT_EQ(kesclient::ParseResumeState(good),
              (kesclient::ResumeState{"https://h/a", "\"e\"", "", 5, 10}));
    std::string crlf = good;
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
        crlf.insert(at, "\r");
    EXPECT_EQ(kesclient::ParseResumeState(crlf), kesclient::ParseResumeState(good));
    const std::pair<std::string, std::string> edits[] = {
        {"kesclient-resume 1", "kesclient-resume 2"}, {"offset 5", "offset -5"},
        {"offset 5", "offset 5 "}, {"total 10\n", "total 10"}, {"url https://h/a\n", ""},
        {"checksum none", "checksum none\nchecksum none"}, {"checksum none", "colour blue"},
        {"offset 5", "offset 99999999999999999999"}, {"total 10", "total\t10"},
    };
    for (const auto& [from, to] : edits) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        EXPECT_FALSE(kesclient::ParseResumeState(text)) << text;
    }
    EXPECT_FALSE(
        kesclient::ParseResumeState(good + std::string(kesclient::kMaxResumeStateBytes, '#')));
}

TEST(KesPemBundle, StrictBase64AndCertificateBlocksOnly) {
    using Bytes = std::vector<std::uint8_t>;
    EXPECT_EQ(kesclient::DecodeBase64("TWFu"), (Bytes{'M', 'a', 'n'}));
    EXPECT_EQ(kesclient::DecodeBase64("TW\r\nE="), (Bytes{'M', 'a'}));
    EXPECT_EQ(kesclient::DecodeBase64("TQ=="), (Bytes{'M'}));
    for (const char* bad : {"TQ=", "TR==", "T===", "TQ==TQ==", "TW-u", "TWF"})
        EXPECT_FALSE(kesclient::DecodeBase64(bad)) << bad;

    const std::string cert = "-----BEGIN CERTIFICATE-----\n", end = "-----END CERTIFICATE-----\n";
    const auto bundle = kesclient::ParsePemCertificates(
        "# comment\n" + cert + "TWFu\n" + end +
            "-----BEGIN PRIVATE KEY-----\n!!not base64!!\n-----END PRIVATE KEY-----\n"
            "-----BEGIN CERTIFICATE-----\r\nTQ==\r\n-----END CERTIFICATE-----\r\n",
        nullptr);
    EXPECT_EQ(bundle, (std::vector<Bytes>{{'M', 'a', 'n'}, {'M'}}));
    const std::string key = "-----BEGIN PRIVATE KEY-----\nTWFu\n-----END PRIVATE KEY-----\n";
    for (const std::string& bad : {std::string(), std::string("just text"), cert + "TWFu\n",
                                   cert + "TW@u\n" + end, cert + "\n" + end, key}) {
        std::string why;
        EXPECT_FALSE(kesclient::ParsePemCertificates(bad, &why)) << bad;
        EXPECT_FALSE(why.empty());
    }
}

TEST(KesRunSettings, EnvironmentOverridesWithinBounds) {
    std::map<std::string, std::string> env = {{"KESCLIENT_STALL_TIMEOUT_MS", "1500"},
                                              {"KESCLIENT_CONNECT_TIMEOUT_MS", "99"},
                                              {"KESCLIENT_RUN_TIMEOUT_MS", "604800000"}};
    const auto lookup = [&env](const char* name) { return env[name]; };
    const kesclient::RunSettings defaults;
    auto settings = kesclient::LoadRunSettings(lookup);
    EXPECT_EQ(settings.stallTimeoutMs, 1500u);
    EXPECT_EQ(settings.connectTimeoutMs, defaults.connectTimeoutMs);  // below 100 ms
    EXPECT_EQ(settings.runTimeoutMs, 604800000u);
    env = {{"KESCLIENT_RUN_TIMEOUT_MS", "604800001"}, {"KESCLIENT_CONNECT_TIMEOUT_MS", "100"},
           {"KESCLIENT_STALL_TIMEOUT_MS", "15s"}};
    settings = kesclient::LoadRunSettings(lookup);
    EXPECT_EQ(settings.runTimeoutMs, defaults.runTimeoutMs);
    EXPECT_EQ(settings.connectTimeoutMs, 100u);
    EXPECT_EQ(settings.stallTimeoutMs, defaults.stallTimeoutMs);
}

}  // namespace
