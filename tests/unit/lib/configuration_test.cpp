/*
 * Checks the configuration reader through three calls. parse_configuration turns TOML text into a
 * Configuration or into a ReaderError with message, key path and position; mask_secrets rewrites
 * text so it can be logged; read_configuration_text loads a file within a size bound. Table-driven
 * tests pass each case through a call and compare the error fields, while the masking tests only
 * check what must vanish and what must stay. The file tests share a per-process temporary
 * directory that the fixture creates and removes around each test.
 */
#include "lib/configuration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvane {

// GoogleTest finds this PrintTo by argument-dependent lookup in SourcePosition's namespace, so a
// failed position comparison prints line and column instead of raw bytes.
void PrintTo(const SourcePosition& p, std::ostream* os) { *os << "line " << p.line << " column " << p.column; }

namespace {

// The three keys every valid file needs, for snippets that test one other key.
const std::string kRequired = "Type = \"UDP\"\nWebRTCMode = \"Accept\"\nICEServers = []\n";

// A failed parse is recorded as a test failure along with the error's description, but the test
// goes on, against a default-constructed Configuration.
Configuration parse_ok(const std::string& text) {
  auto result = parse_configuration(text);
  EXPECT_TRUE(result.ok()) << text << "\n-> " << (result.ok() ? "" : result.error().describe());
  if (!result.ok()) return {};
  return std::move(result).value();
}

// Joins the error's key path with dots, giving for example "ICEServers.URLs", and gives an empty
// string for an error at the root.
std::string key_path(const ReaderError& error) {
  std::string path;
  for (const auto& key : error.key_path) path += (path.empty() ? "" : ".") + key;
  return path;
}

TEST(Configuration, ReadsEveryKey) {
  // The nsTimeout value is the largest integer TOML can hold. The ICE servers mix the table and
  // array forms, each with an extra field or element that must be ignored, just as the unknown
  // keys and tables are.
  const Configuration c = parse_ok(R"(
Type = "UDP"
WebRTCMode = "Accept"
Address = "127.0.0.1"
Port = "5000"
Ordered = false
ConHost = true
Publish = true
PublishType = "ws"
PublishEndpoint = "wss://signal.example/x"
PublishAuthType = "Basic"
PublishAuthUser = "alice"
PublishAuthPass = "pw"
PeerAuthType = "PSK"
PeerPSK = "k\u00e9y"
nsTimeout = 9223372036854775807
sTimeTolerance = 30
TimeoutCountMax = 0
PinnedCores = [0, 1, 2, 3, 4]
ICEListenAddressPort = "0.0.0.0:3478"
ICEServers = [
  { URLs = ["stun:a:3478"], extra = 1 },
  [["turn:b:3478"], "u", "c", { anything = "ignored" }],
]
unknown = { x = 1 }
[[unknown_tables]]
y = 2
)");
  EXPECT_EQ(c.Type, "UDP");
  EXPECT_EQ(c.WebRTCMode, "Accept");
  EXPECT_EQ(c.Address, "127.0.0.1");
  EXPECT_EQ(c.Port, "5000");
  EXPECT_EQ(c.Ordered, false);
  EXPECT_EQ(c.ConHost, true);
  EXPECT_EQ(c.Publish, true);
  EXPECT_EQ(c.PublishType, "ws");
  EXPECT_EQ(c.PublishEndpoint, "wss://signal.example/x");
  EXPECT_EQ(c.PublishAuthType, "Basic");
  EXPECT_EQ(c.PublishAuthUser, "alice");
  EXPECT_EQ(c.PublishAuthPass, "pw");
  EXPECT_EQ(c.PeerAuthType, "PSK");
  EXPECT_EQ(c.PeerPSK, "k\xC3\xA9y");
  EXPECT_EQ(c.nsTimeout, 9223372036854775807ULL);
  EXPECT_EQ(c.sTimeTolerance, 30U);
  EXPECT_EQ(c.TimeoutCountMax, 0U);
  // A longer PinnedCores array keeps its first four entries; a shorter one is refused, as
  // RefusedDocuments shows.
  EXPECT_EQ(c.PinnedCores, (std::array<std::uint64_t, 4>{0, 1, 2, 3}));
  EXPECT_EQ(c.ICEListenAddressPort, "0.0.0.0:3478");
  ASSERT_EQ(c.ICEServers.size(), 2U);
  EXPECT_EQ(c.ICEServers[0].URLs, std::vector<std::string>{"stun:a:3478"});
  // Keys missing from a table-form server stay unset rather than empty.
  EXPECT_FALSE(c.ICEServers[0].Username.has_value());
  EXPECT_FALSE(c.ICEServers[0].Credential.has_value());
  EXPECT_EQ(c.ICEServers[1].URLs, std::vector<std::string>{"turn:b:3478"});
  EXPECT_EQ(c.ICEServers[1].Username, "u");
  EXPECT_EQ(c.ICEServers[1].Credential, "c");
}

TEST(Configuration, OptionalKeysStayAbsent) {
  // Keys match case-sensitively: "type" is neither the required Type nor a conflict with it, and
  // it is ignored like the misspelt key.
  const Configuration c = parse_ok(kRequired + "Adress = \"x\"\ntype = \"TCP\"\n");
  EXPECT_TRUE(c.ICEServers.empty());
  EXPECT_FALSE(c.Address.has_value());  // the misspelt key is ignored
  EXPECT_FALSE(c.Port.has_value());
  EXPECT_FALSE(c.Publish.has_value());
  EXPECT_FALSE(c.PinnedCores.has_value());
  EXPECT_FALSE(c.sTimeTolerance.has_value());
}

TEST(Configuration, EntryFormsGiveTheSameServer) {
  const std::string header = "Type = \"UDP\"\nWebRTCMode = \"Accept\"\n";
  // The same server written as an inline table, as an array of tables, and as a positional [URLs,
  // user, credential] array.
  const std::vector<std::string> forms = {
      header + "ICEServers = [{ URLs = [\"turn:h:1\", \"turn:h:2\"], Username = \"u\", Credential = \"c\" }]\n",
      header + "[[ICEServers]]\nURLs = [\"turn:h:1\", \"turn:h:2\"]\nUsername = \"u\"\nCredential = \"c\"\n",
      header + "ICEServers = [[[\"turn:h:1\", \"turn:h:2\"], \"u\", \"c\"]]\n",
  };
  for (const auto& text : forms) {
    const Configuration c = parse_ok(text);
    ASSERT_EQ(c.ICEServers.size(), 1U) << text;
    EXPECT_EQ(c.ICEServers[0].URLs, (std::vector<std::string>{"turn:h:1", "turn:h:2"})) << text;
    EXPECT_EQ(c.ICEServers[0].Username, "u") << text;
    EXPECT_EQ(c.ICEServers[0].Credential, "c") << text;
  }
}

struct Refusal {
  std::string text;
  std::string message;
  std::string key_path;
  SourcePosition position;  // line 0: no position expected
};

TEST(Configuration, RefusedDocuments) {
  const std::string head = "Type = \"UDP\"\nWebRTCMode = \"Accept\"\n";
  const std::vector<Refusal> cases = {
      {kRequired + "Port = 5000\n", "invalid type: integer `5000`, expected a string", "Port", {4, 8}},
      {head, "missing field `ICEServers`", "", {}},
      {"", "missing field `Type`", "", {}},
      {"ICEServers = []\n", "missing field `Type`", "", {}},
      {"type = \"UDP\"\nWebRTCMode = \"Accept\"\nICEServers = []\n", "missing field `Type`", "", {}},
      {"Type = \"UDP\"\nICEServers = []\n", "missing field `WebRTCMode`", "", {}},
      // A refused value is reported before a missing key, and the first one in the file wins
      // even when its key sorts later.
      {"Port = 5000\n", "invalid type: integer `5000`, expected a string", "Port", {1, 8}},
      {kRequired + "Publish = \"true\"\nPort = 5000\n", "invalid type: string \"true\", expected a boolean",
       "Publish", {4, 11}},
      {kRequired + "sTimeTolerance = -1\n", "invalid value: integer `-1`, expected u64", "sTimeTolerance", {4, 18}},
      {kRequired + "sTimeTolerance = 30.0\n", "invalid type: floating point `30.0`, expected u64",
       "sTimeTolerance", {4, 18}},
      {kRequired + "nsTimeout = true\n", "invalid type: boolean `true`, expected u64", "nsTimeout", {4, 13}},
      {kRequired + "Address = 1979-05-27\n", "invalid type: map, expected a string", "Address", {4, 11}},
      {kRequired + "Address = [\"a\"]\n", "invalid type: sequence, expected a string", "Address", {4, 11}},
      {kRequired + "PinnedCores = [0, 1, 2]\n", "invalid length 3, expected an array of length 4", "PinnedCores",
       {4, 15}},
      {kRequired + "PinnedCores = [0, -1, 2]\n", "invalid value: integer `-1`, expected u64", "PinnedCores",
       {4, 19}},
      {kRequired + "PinnedCores = \"0,1,2,3\"\n", "invalid type: string \"0,1,2,3\", expected an array of length 4",
       "PinnedCores", {4, 15}},
      {head + "ICEServers = [[[\"stun:a\"], \"user\"]]\n",
       "invalid length 2, expected struct ICEServer with 3 elements", "ICEServers", {3, 15}},
      {head + "ICEServers = [[]]\n", "invalid length 0, expected struct ICEServer with 3 elements", "ICEServers",
       {3, 15}},
      {head + "ICEServers = [{ Username = \"u\" }]\n", "missing field `URLs`", "ICEServers", {3, 15}},
      {head + "[[ICEServers]]\nURLs = []\n[[ICEServers]]\nCredential = \"c\"\n", "missing field `URLs`",
       "ICEServers", {5, 1}},
      {head + "[ICEServers]\nURLs = []\n", "invalid type: map, expected a sequence", "ICEServers", {3, 1}},
      {head + "ICEServers = [5]\n", "invalid type: integer `5`, expected struct ICEServer", "ICEServers", {3, 15}},
      {head + "ICEServers = [{ URLs = \"stun:a\" }]\n", "invalid type: string \"stun:a\", expected a sequence",
       "ICEServers.URLs", {3, 24}},
      {head + "ICEServers = [{ URLs = [\"stun:a\", 7] }]\n", "invalid type: integer `7`, expected a string",
       "ICEServers.URLs", {3, 35}},
      {head + "ICEServers = [[[\"stun:a\"], 1, \"c\"]]\n", "invalid type: integer `1`, expected a string",
       "ICEServers", {3, 28}},
      // A refused secret does not show its value.
      {kRequired + "PeerPSK = 123456\n", "invalid type: integer `***`, expected a string", "PeerPSK", {4, 11}},
      {head + "ICEServers = [[[\"stun:a\"], \"u\", 98765]]\n", "invalid type: integer `***`, expected a string",
       "ICEServers", {3, 33}},
      {kRequired + "PublishAuthType = \"Bearer\"\nPublishAuthUser = 4242\n",
       "invalid type: integer `***`, expected a string", "PublishAuthUser", {5, 19}},
      {kRequired + "PublishAuthUser = 4242\n", "invalid type: integer `4242`, expected a string",
       "PublishAuthUser", {4, 19}},
      // Repeated keys, which toml++ words its own way.
      {"Type = \"UDP\"\nType = \"TCP\"\n", "duplicate key `Type` in document root", "", {2, 1}},
      {kRequired + "[t]\nx = 1\nx = 2\n", "duplicate key `x` in table `t`", "", {6, 1}},
      {kRequired + "WebRTCMode = \"x\"\n", "duplicate key `WebRTCMode` in document root", "", {4, 1}},
      {kRequired + "[t]\n[t]\n", "duplicate key `t` in document root", "", {5, 2}},
      {kRequired + "[[ICEServers]]\nURLs = []\n", "duplicate key `ICEServers` in document root", "", {4, 3}},
  };
  // ASSERT stops at the first accepted case, because an accepted result has no error fields to
  // read.
  for (const auto& c : cases) {
    auto result = parse_configuration(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    const ReaderError& error = result.error();
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(key_path(error), c.key_path) << c.text;
    if (c.position.line == 0) {
      EXPECT_FALSE(error.position.has_value()) << c.text;
    } else {
      EXPECT_EQ(error.position, c.position) << c.text;
    }
  }
}

TEST(Configuration, DescriptionCarriesKeyAndPositionButNoFileText) {
  auto refused = parse_configuration(kRequired + "Port = 5000\n");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().describe(),
            "invalid type: integer `5000`, expected a string for key `Port` at line 4 column 8");

  // Syntax errors: toml++ would quote what it saw; the secret-looking text must not show.
  for (const std::string text : {"PeerPSK = s3cretvalue\n", "PeerPSK = trusecret\n", "PeerPSK = 12secret\n",
                                 "PeerPSK = \"ab\\secret\"\n", "PeerPSK = \"\\usecret\"\n",
                                 "Port = \"5000\"\nPeerPSK \"s3cretvalue\"\n"}) {
    // Unquoted values, unknown escapes and a missing equals sign each make toml++ fail with its
    // own wording; the description must keep the position yet drop the quoted input.
    auto result = parse_configuration(text);
    ASSERT_FALSE(result.ok()) << text;
    const std::string description = result.error().describe();
    EXPECT_EQ(description.find("secret"), std::string::npos) << description;
    EXPECT_EQ(description.find("saw"), std::string::npos) << description;
    EXPECT_EQ(description.find('\\'), std::string::npos) << description;
    EXPECT_NE(description.find(" at line "), std::string::npos) << description;
  }
}

// Every secret of a file, and the non-secret text that must stay readable around it.
struct MaskCase {
  std::string text;
  std::vector<std::string> hidden;
  std::vector<std::string> shown;
};

// For each case, every hidden string must be absent from the masked text and every shown string
// present.
void expect_masking(const std::vector<MaskCase>& cases) {
  for (const auto& c : cases) {
    const std::string masked = mask_secrets(c.text);
    for (const auto& secret : c.hidden) {
      EXPECT_EQ(masked.find(secret), std::string::npos) << "'" << secret << "' shown in:\n" << masked;
    }
    for (const auto& text : c.shown) {
      EXPECT_NE(masked.find(text), std::string::npos) << "'" << text << "' lost from:\n" << masked;
    }
  }
}

TEST(Configuration, MaskingHidesEverySecret) {
  // The cases cover quoted and escaped key names, dotted keys, multi-line strings, extra array
  // elements, the Bearer type given after its user or through an escape, and a repeated auth type.
  const std::vector<MaskCase> cases = {
      {kRequired + "PeerPSK = \"psk-1\"\nPublishAuthPass = 'pass-1'\nPublishAuthUser = \"alice\"\n",
       {"psk-1", "pass-1"},
       {"alice", "PeerPSK", "Type = \"UDP\""}},
      {kRequired + "PublishAuthType = \"Bearer\"\nPublishAuthUser = \"token-1\"\n", {"token-1"}, {"Bearer"}},
      {kRequired + "PublishAuthUser = \"token-2\"\nPublishAuthType = \"Bea\\u0072er\"\n", {"token-2"}, {}},
      {"Type = \"UDP\"\nWebRTCMode = \"Accept\"\n"
       "ICEServers = [{ URLs = [\"turn:h\"], Username = \"bob\", Credential = \"cred-1\" },\n"
       "  [[\"turn:i\"], \"carol\", \"cred-2\", \"cred-3\"]]\n"
       "[[ICEServers]]\nURLs = []\nCredential = \"\"\"cred-4\nstill-cred-4\"\"\"\n",
       {"cred-1", "cred-2", "cred-3", "cred-4", "still-cred-4"},
       {"bob", "carol", "turn:h", "turn:i"}},
      {kRequired + "\"PeerPSK\" = \"psk-2\"\n\"Peer\\u0050SK\" = \"psk-3\"\nother.Credential = \"cred-5\"\n",
       {"psk-2", "psk-3", "cred-5"},
       {}},
      // Files that do not parse: masking must still hold, erring towards hiding.
      {"Type = \"UDP\"\nPinnedCores = [0, 1, 2\nPeerPSK = \"psk-4\"\n", {"psk-4"}, {"UDP"}},
      {"Type = \"UDP\nPeerPSK = \"psk-5\"\n", {"psk-5"}, {}},
      {"PeerPSK \"psk-6\"\nPublishAuthPass: pass-2\nPeerPSK = psk-7 more-psk-7\n", {"psk-6", "pass-2", "psk-7"}, {}},
      {"PeerPSK = \"psk-8\" trailing-psk-8\n", {"psk-8", "trailing-psk-8"}, {}},
      {"Address = \"\"\"never closed\nPeerPSK = \"psk-9\"\n", {"psk-9"}, {}},
      {"ICEServers = [[[\"turn:x\"], \"dave\", \"cred-6\"\nType = \"UDP\"\n", {"cred-6"}, {"dave"}},
      {"PublishAuthType = \"Basic\"\nPublishAuthType = \"Bearer\"\nPublishAuthUser = \"token-3\"\n", {"token-3"}, {}},
      {"Type = = \"x\"\nPeerPSK == \"psk-10\"\n{ Credential = \"cred-7\" \n", {"psk-10", "cred-7"}, {}},
  };
  expect_masking(cases);
}

// Careless shapes that put a secret where a valid file has none: a missing comma, a server
// without its user name or its brackets, a secret key used as a table.
TEST(Configuration, MaskingHoldsForSecretsOutOfPlace) {
  const std::string head = "Type = \"UDP\"\nWebRTCMode = \"Accept\"\n";
  // In the first cases the credential sits where the server layout has no place for it, or under a
  // secret key used as a table; the URLs and user names around it must stay readable.
  const std::vector<MaskCase> cases = {
      {head + "ICEServers = [[[\"turn:h:3478\"] \"u\", \"cred-1\"]]\n", {"cred-1"}, {"turn:h:3478", "\"u\""}},
      {head + "ICEServers = [[[\"turn:h:3478\"], \"u\" \"cred-2\"]]\n", {"cred-2"}, {"turn:h:3478", "\"u\""}},
      {head + "ICEServers = [[[\"turn:h:3478\"], \"cred-3\"]]\n", {"cred-3"}, {"turn:h:3478"}},
      {head + "ICEServers = [[\"turn:h:3478\"], \"u\", \"cred-4\"]\n", {"cred-4"}, {"turn:h:3478"}},
      {head + "ICEServers = [\"turn:h:3478\", \"u\", cred-5]\n", {"cred-5"}, {}},
      {head + "ICEServers = []\n[PeerPSK]\nvalue = \"psk-1\"\n[[Credential]]\nx = 'cred-6'\n", {"psk-1", "cred-6"},
       {"value", "[PeerPSK]"}},
      {head + "ICEServers = []\nPeerPSK.x = \"psk-2\"\nPeerPSK.y.z = 12345\n", {"psk-2", "12345"}, {"PeerPSK.x"}},
      {head + "ICEServers = [{ URLs = [\"turn:h\"], Credential.x = \"cred-7\" }]\n", {"cred-7"}, {"turn:h"}},
      // Files that do not parse: every value but those of keys known to hold no secret.
      {head + "ICEServers = []\nPeerPSK = my#psk-3\n", {"my", "psk-3"}, {"UDP", "Accept"}},
      {head + "ICEServers = []\nPeerPSK \nSeekrit-4\nother = \"other-5\" x\n# psk-6\n",
       {"Seekrit-4", "other-5", "psk-6"}, {"UDP", "other ="}},
      {head + "Address = \"127.0.0.1\"\nPort = \"5000\nICEServers = [{URLs = [\"stun:s\"] Username = \"bob\"}]\n",
       {"5000"}, {"127.0.0.1", "stun:s", "bob"}},
  };
  expect_masking(cases);
}

// The TOML reader recurses per nested table: a key of some ten thousand dotted segments
// overflowed the stack. Such a file is refused with the depth and the first segment too deep.
TEST(Configuration, DeepKeysAreRefusedBeforeParsing) {
  const auto dotted = [](std::size_t n) {
    std::string key = "a";
    for (std::size_t i = 1; i < n; ++i) key += ".a";
    return key;
  };
  const std::string message = "Error while parsing key: exceeded maximum nested table depth of 256";
  struct Case {
    std::string text;
    SourcePosition position;  // line 0: accepted by the depth check
  };
  // Each key segment "a." is two characters, so with the key starting at column 2 after "[", the
  // 257th segment, the first past the limit of 256, starts at column 2 + 2 * 256 = 514. In the
  // fourth case the header adds 200 levels, so the 57th segment of the key below is too deep, at
  // column 1 + 2 * 56. In the fifth, x and 100 segments make 101 levels, so segment 156 of the
  // inner key, at column 211 + 2 * 155, is the first too deep.
  const std::vector<Case> cases = {
      {"[" + dotted(50000) + "]\n", {1, 2 + 2 * 256}},
      {"[[" + dotted(50000) + "]]\n", {1, 3 + 2 * 256}},
      {dotted(50000) + " = 1\n", {1, 1 + 2 * 256}},
      {"x = 1\n[" + dotted(200) + "]\n" + dotted(57) + " = 1\n", {3, 1 + 2 * 56}},
      {"x = { " + dotted(100) + " = { " + dotted(157) + " = 1 } }\n", {1, 211 + 2 * 155}},
      {"[" + dotted(256) + "]\n", {}},
      {"[" + dotted(200) + "]\n" + dotted(56) + " = 1\n", {}},
  };
  for (const auto& c : cases) {
    auto result = parse_configuration(c.text);
    ASSERT_FALSE(result.ok());
    // The last two cases reach exactly 256 levels, pass the depth check, and fail only later on
    // the missing Type key.
    if (c.position.line == 0) {
      EXPECT_EQ(result.error().message, "missing field `Type`");
      continue;
    }
    EXPECT_EQ(result.error().message, message);
    EXPECT_EQ(result.error().position, c.position);
    // A depth error carries a position but no key path.
    EXPECT_TRUE(result.error().key_path.empty());
    // The masked copy for the log refuses nothing and shows no value.
    EXPECT_EQ(mask_secrets(c.text + "PeerPSK = \"psk\"\n").find("psk\""), std::string::npos);
  }
}

// Deep arrays and inline tables are the TOML reader's to refuse; the look at the text made
// before it (masking, the depth of keys) must survive them too.
TEST(Configuration, DeepValuesAreRefusedByTheReader) {
  const auto repeated = [](std::string_view part, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += part;
    return text;
  };
  // The first two inputs are never closed and nest arrays either alone or alternating with inline
  // tables; the third closes all 300 levels and is refused for its depth alone.
  for (const std::string& text : {"a = " + repeated("[", 200000), "a = " + repeated("[{b=[", 100000),
                                 "a = " + repeated("[", 300) + repeated("]", 300)}) {
    auto result = parse_configuration("PeerPSK = \"psk\"\n" + text + "\n");
    ASSERT_FALSE(result.ok());
    // rfind with position 0 tests that the message starts with this text; the reader may add more
    // after it.
    EXPECT_EQ(result.error().message.rfind("Error while parsing value: exceeded maximum nested value depth of 256", 0),
              0U)
        << result.error().message;
    EXPECT_EQ(mask_secrets("PeerPSK = \"psk\"\n" + text).find("psk\""), std::string::npos);
  }
}

TEST(Configuration, MaskedValidFileStillReadsTheSame) {
  const std::string text =
      "Type = \"UDP\"\nWebRTCMode = \"Accept\"\nPeerPSK = \"psk\"  # comment\n"
      "ICEServers = [{ URLs = [\"turn:h\"], Username = \"bob\", Credential = \"c1\" }, [[\"turn:i\"], \"u\", \"c2\"]]\n";
  // Parsing the masked text checks that masking keeps the TOML valid: secrets become "*****",
  // while other values, the comment and both server forms read back unchanged.
  const Configuration c = parse_ok(mask_secrets(text));
  EXPECT_EQ(c.Type, "UDP");
  EXPECT_EQ(c.PeerPSK, "*****");
  ASSERT_EQ(c.ICEServers.size(), 2U);
  EXPECT_EQ(c.ICEServers[0].Username, "bob");
  EXPECT_EQ(c.ICEServers[0].Credential, "*****");
  EXPECT_EQ(c.ICEServers[1].Credential, "*****");
}

class ConfigurationFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps this directory apart from that of any other test process running at the
    // same time.
    directory_ = std::filesystem::temp_directory_path() / ("corvane-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = directory_ / name;
    // The stream is a temporary, closed and flushed at the end of this statement, before the path
    // is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::filesystem::path directory_;
};

TEST_F(ConfigurationFile, ReadErrorsCarryTheSystemText) {
  auto missing = read_configuration_text((directory_ / "absent.toml").string());
  ASSERT_FALSE(missing.ok());
  // Read failures carry the system's text followed by the error number, in the form "... (os error
  // N)".
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  auto directory = read_configuration_text(directory_.string());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message, "Is a directory (os error 21)");

  // A lone Latin-1 byte is not valid UTF-8, so the file is refused before any TOML parsing.
  auto latin1 = read_configuration_text(write("latin1.toml", "Type = \"caf\xE9\"\n"));
  ASSERT_FALSE(latin1.ok());
  EXPECT_EQ(latin1.error().message, "stream did not contain valid UTF-8");
}

TEST_F(ConfigurationFile, RefusesMoreThanTheBoundEvenFromAnEndlessSource) {
  // Padding with newlines keeps the file valid TOML at exactly kMaxConfigurationFileBytes bytes.
  const std::string longest = kRequired + std::string(kMaxConfigurationFileBytes - kRequired.size(), '\n');
  auto text = read_configuration_text(write("longest.toml", longest));
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(text.value().size(), kMaxConfigurationFileBytes);

  // One byte over the bound is refused, and so is /dev/zero, which never ends, so reading must
  // stop at the bound rather than run to the end.
  for (const std::string& path : {write("longer.toml", longest + "\n"), std::string("/dev/zero")}) {
    auto refused = read_configuration_text(path);
    ASSERT_FALSE(refused.ok()) << path;
    EXPECT_EQ(refused.error().message, "the configuration file is longer than 1048576 bytes") << path;
  }
}

TEST_F(ConfigurationFile, ByteOrderMarkIsDropped) {
  // EF BB BF is the UTF-8 byte order mark; the returned text starts after it and parses as usual.
  auto text = read_configuration_text(write("bom.toml", "\xEF\xBB\xBF" + kRequired));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), kRequired);
  EXPECT_EQ(parse_ok(text.value()).Type, "UDP");
}

}  // namespace
}  // namespace corvane
