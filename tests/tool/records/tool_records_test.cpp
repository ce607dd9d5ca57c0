// The "sys.info" commands: edits change only what they name (as
// fw_setenv does), read back through sysinfo show --json and, for the
// passwords that no output shows, in a dump of the partition; exec stage
// keeps to "raw"; and every reader says the same of a missing record.
#include "tool/tool_fixture.h"

namespace kqhal_tool_test {
namespace {

// What `emrg show --json` shows of the record, without what the library's
// getters would give in place of fields it does not hold.
json record_of_emrg_show(const json& shown) {
  json j = shown;
  j.erase("desc_file_library_gives");
  j["net"].erase("library_gives");
  j["ftp"].erase("library_gives");
  return j;
}

TEST_F(ToolTest, FtpEditsKeepTheOtherFieldsInEveryView) {
  // A fresh record holds no FTP host: the library's getter then gives its
  // defaults for every field, which an edit must not store back.
  ASSERT_EQ(on_board({"emrg", "set-ftp", "--user", "field", "--password-stdin"}, "pw-0815\n").code, 0);
  ASSERT_EQ(on_board({"emrg", "set-ftp", "--host", "ftp.example.com"}).code, 0);
  const json emergency = json_of({"sysinfo", "show"})["param"]["emergency"];
  EXPECT_EQ(emergency["ftp"], json::parse(R"({"host": "ftp.example.com", "port": 0, "user": "field", "password": "********"})"));
  const json shown = json_of({"emrg", "show"});
  EXPECT_EQ(record_of_emrg_show(shown), emergency);
  EXPECT_FALSE(shown["ftp"].contains("library_gives")) << "a host is stored now";
  EXPECT_EQ(shown["net"]["library_gives"]["apn"], "cmnet") << "no APN stored: what applications get instead";
  // The password is the one given, in the record.
  fs::path image = work_ / "sysinfo.img";
  ASSERT_EQ(on_board({"nand", "dump", "sys.info", "-o", image}).code, 0);
  EXPECT_NE(slurp(image).find("pw-0815"), std::string::npos);
}

TEST_F(ToolTest, EditsChangeOnlyTheFieldsTheyName) {
  ASSERT_EQ(on_board({"emrg", "set-ftp", "--host", "ftp.example", "--port", "2121", "--user", "bob", "--password-stdin"},
                     "ftp-s3cr3t\n").code, 0);
  ASSERT_EQ(on_board({"emrg", "set-net", "--apn", "apn.example", "--user", "alice", "--password-stdin"}, "net-s3cr3t\n").code, 0);
  ASSERT_EQ(on_board({"emrg", "set-desc", "/mnt/usb/update.desc"}).code, 0);
  ASSERT_EQ(on_board({"exec", "stage", "0x40000"}).code, 0);
  struct Edit {
    std::vector<std::string> args;
    json::json_pointer field;
    json value;
  };
  const Edit edits[] = {
      {{"emrg", "set-ftp", "--port", "21"}, json::json_pointer("/emergency/ftp/port"), 21},
      {{"emrg", "set-ftp", "--user", "carol"}, json::json_pointer("/emergency/ftp/user"), "carol"},
      {{"emrg", "set-ftp", "--host", "ftp2.example"}, json::json_pointer("/emergency/ftp/host"), "ftp2.example"},
      {{"emrg", "set-net", "--user", "bob"}, json::json_pointer("/emergency/net/user"), "bob"},
      {{"emrg", "set-net", "--apn", "apn2.example"}, json::json_pointer("/emergency/net/apn"), "apn2.example"},
      {{"emrg", "set-flag", "7"}, json::json_pointer("/emergency/flag"), 7},
  };
  json param = json_of({"sysinfo", "show"})["param"];
  for (const Edit& e : edits) {
    Outcome r = on_board(e.args);
    ASSERT_EQ(r.code, 0) << e.args[1] << ": " << r.err;
    param[e.field] = e.value;
    EXPECT_EQ(json_of({"sysinfo", "show"})["param"], param) << e.args[1] << " " << e.args[2];
    EXPECT_EQ(record_of_emrg_show(json_of({"emrg", "show"})), param["emergency"]) << e.args[1] << " " << e.args[2];
  }
  EXPECT_EQ(param["emergency"]["ftp"]["password"], "********");
  EXPECT_EQ(param["emergency"]["net"]["password"], "********");
  // The passwords themselves are kept: the record holds them in the clear.
  fs::path image = work_ / "sysinfo.img";
  ASSERT_EQ(on_board({"nand", "dump", "sys.info", "-o", image}).code, 0);
  const std::string bytes = slurp(image);
  EXPECT_NE(bytes.find("ftp-s3cr3t"), std::string::npos);
  EXPECT_NE(bytes.find("net-s3cr3t"), std::string::npos);
  // An edit names at least one field.
  Outcome none = on_board({"emrg", "set-ftp"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(first_line(none.err), "kqhal: set-ftp: nothing to change: give --host, --port, --user or --password-stdin");
}

TEST_F(ToolTest, ExecStageKeepsToRaw) {
  // "raw" holds 0x680000 bytes on the default board.
  Outcome outside = on_board({"exec", "stage", "0x680000"});
  EXPECT_EQ(outside.code, 1);
  EXPECT_EQ(first_line(outside.err),
            "kqhal: OFFSET 0x680000 lies outside \"raw\" (/dev/mtd15), which holds 0x680000 bytes");
  EXPECT_EQ(on_board({"exec", "stage", "99999999"}).code, 1);
  ASSERT_EQ(on_board({"exec", "stage", "0x67f800"}).code, 0);
  json status = json_of({"exec", "status"});
  EXPECT_EQ(status["offset"], 0x67f800);
  EXPECT_EQ(status["address"], 0x180000 + 0x67f800);
  EXPECT_EQ(status["flag"], 1);
}

TEST_F(ToolTest, EveryReaderSaysTheSameOfAMissingRecord) {
  fs::path blank = file("blank.img", std::string(8 * 131072, '\xff'));
  const std::vector<std::vector<std::string>> readers = {
      {"sysinfo", "show"}, {"exec", "status"}, {"emrg", "show"}, {"sysinfo", "decode", blank}};
  for (const auto& args : readers) {
    Outcome text = on_board(args);
    EXPECT_EQ(text.code, 1) << args[0] << " " << args[1];
    EXPECT_EQ(first_line(text.err), "kqhal: no valid \"sys.info\" record") << args[0] << " " << args[1];
    std::vector<std::string> as_json = args;
    as_json.push_back("--json");
    Outcome j = on_board(as_json);
    EXPECT_EQ(j.code, 1);
    EXPECT_EQ(json::parse(j.out)["error"], "no valid \"sys.info\" record") << j.out;
  }
  // decode still shows what it found in each slot.
  Outcome decoded = on_board({"--json", "sysinfo", "decode", blank});
  EXPECT_EQ(json::parse(decoded.out)["slots"].size(), 8u);
}

}  // namespace
}  // namespace kqhal_tool_test
