// The emergency system's network, FTP, descriptor-file and flag settings:
// defaults, length limits, unchanged settings, and passwords kept out of
// every printed line.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>

#include "kqhal_system.h"
#include "system/records_fixture.h"

namespace kqhal::mtd_test {
namespace {

// Drives the emergency-system Set and Get calls against a simulated flash partition and checks
// results, printed lines and flash changes together. A test brings the partition into a known
// state, by the Set calls or by preset_everywhere(), and then compares what Get hands back with
// the raw record that payload() reads. The flash change count taken before and after a call tells
// a real write from a skipped or refused one. put() and text_of() handle fixed-size text fields
// that may lack a NUL, which the length and password tests depend on.
class EmergencyRecords : public RecordsTest {
 protected:
  SysInfoParam payload() {
    SysInfoParam p{};
    EXPECT_TRUE(current(p));
    return p;
  }
};

// Copies the characters without a NUL, so a text of exactly N fills the field and leaves it
// unterminated. The caller must hand in a zeroed field, or the tail of a longer old text stays
// behind. A text that does not fit fails the test and copies nothing, but the assertion returns
// from put() alone and the caller runs on.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
  ASSERT_LE(text.size(), N);
  memcpy(field, text.data(), text.size());
}
// Stops at the first NUL or at the field's end, so a field filled to the last byte gives all N
// characters and is not read past.
template <size_t N>
std::string text_of(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// With no record stored, the network, FTP and descriptor-file calls still succeed with built-in
// defaults and log Rst=0. The flag has no default, so its call fails.
TEST_F(EmergencyRecords, DefaultsOnAnErasedPartition) {
  EmrgNetParam net{};
  std::string log = output_of([&] { EXPECT_EQ(kqhal_GetEmrgSysNetParam(&net), 1); });
  EXPECT_EQ(text_of(net.Apn), "cmnet");
  EXPECT_EQ(text_of(net.User), "");
  EXPECT_EQ(text_of(net.Pwd), "");
  EXPECT_TRUE(has_line(log, "INFO", "EmrgSys Use Default Net Param , Rst=0, Apn=cmnet, Usr=", "kqhal_GetEmrgSysNetParam"))
      << log;

  EmrgFtpParam ftp{};
  log = output_of([&] { EXPECT_EQ(kqhal_GetEmrgSysFtpParam(&ftp), 1); });
  EXPECT_EQ(ftp.Port, 7990);
  // The expected line takes the address from the returned block, because that default depends on
  // the build.
  EXPECT_TRUE(has_line(log, "INFO", "EmrgSys Use Default Ftp Param,Rst=0,Addr=" + text_of(ftp.Addr) + ",Port=7990,Usr=guest",
                       "kqhal_GetEmrgSysFtpParam"))
      << log;
  EXPECT_EQ(text_of(ftp.User), "guest");
  // A length below the field's size proves that there is a NUL inside the field.
  EXPECT_LT(strnlen(ftp.Addr, sizeof ftp.Addr), sizeof ftp.Addr);  // the build's host, terminated
  EXPECT_LT(strnlen(ftp.Pwd, sizeof ftp.Pwd), sizeof ftp.Pwd);

  char path[64] = {};
  log = output_of([&] { EXPECT_EQ(kqhal_GetEmrgSysDescFile(path, sizeof path), 1); });
  EXPECT_STREQ(path, "T9Rv4_EmrgUpdDesc.ini");
  EXPECT_TRUE(has_line(log, "INFO", "EmrgSys Use Default Desc File Path,Rst=0,Path=T9Rv4_EmrgUpdDesc.ini",
                       "kqhal_GetEmrgSysDescFile"))
      << log;
  // 21 bytes leave no room for the default's NUL: the buffer stays empty.
  char tight[21] = {};
  output_of([&] { EXPECT_EQ(kqhal_GetEmrgSysDescFile(tight, sizeof tight), 1); });
  // Compares all 21 bytes, so a name cut short or lacking its NUL would show. The call still
  // returns 1, so a caller cannot tell from the result that nothing was copied.
  EXPECT_EQ(std::string(tight, sizeof tight), std::string(21, '\0'));
  // The default name has 21 characters, so 22 bytes is the smallest buffer that takes it with its
  // NUL.
  char roomy[22] = {};
  output_of([&] { EXPECT_EQ(kqhal_GetEmrgSysDescFile(roomy, sizeof roomy), 1); });
  EXPECT_STREQ(roomy, "T9Rv4_EmrgUpdDesc.ini");

  // Preset to a value that the failed call must leave in place.
  uint8_t flag = 9;
  log = output_of([&] { EXPECT_EQ(kqhal_GetEmrgSysFlag(&flag), 0); });  // no default flag
  EXPECT_TRUE(has_line(log, "ERR", "kqhal_ReadSysInfo Err", "kqhal_GetEmrgSysFlag")) << log;
  EXPECT_EQ(flag, 9);
  // Handing out defaults must not store them: the partition stays as it was.
  EXPECT_EQ(flash_changes(), 0);
}

// The APN alone decides whether a stored network setting counts. The record is read (Rst=1 in the
// line, against 0 on an erased partition), yet its user must not be mixed with the default APN.
TEST_F(EmergencyRecords, AnEmptyApnMeansDefaultsEvenWithAUserStored) {
  SysInfoParam stored_param{};
  strcpy(stored_param.NetUser, "someone");
  strcpy(stored_param.NetPwd, "pw");
  preset_everywhere(stored_param);
  EmrgNetParam net{};
  std::string log = output_of([&] { EXPECT_EQ(kqhal_GetEmrgSysNetParam(&net), 1); });
  EXPECT_TRUE(has_line(log, "INFO", "EmrgSys Use Default Net Param , Rst=1, Apn=cmnet, Usr=", "kqhal_GetEmrgSysNetParam"))
      << log;
  EXPECT_EQ(text_of(net.User), "");
}

// Stores the settings, stores the same ones again, reads them back, and then changes one password.
// The order matters, since later steps compare with what the earlier ones left in flash.
TEST_F(EmergencyRecords, SettingsRoundTripAndTheSameSettingsWriteOnce) {
  // Zeroed, as is the block read back later, so that memcmp can compare the whole blocks,
  // including the bytes behind the texts.
  EmrgNetParam net{};
  put(net.Apn, "internet.example");
  put(net.User, "dialer");
  put(net.Pwd, "net-secret");
  EmrgFtpParam ftp{};
  put(ftp.Addr, "192.0.2.7");
  ftp.Port = 2121;
  put(ftp.User, "uploader");
  put(ftp.Pwd, "ftp-secret");
  output_of([&] {
    EXPECT_EQ(kqhal_SetEmrgSysNetParam(&net), 1);
    EXPECT_EQ(kqhal_SetEmrgSysFtpParam(&ftp), 1);
    EXPECT_EQ(kqhal_SetEmrgSysDescFile("/mnt/sd/upd.ini"), 1);
    EXPECT_EQ(kqhal_SetEmrgSysFlag(0x102), 1);
  });
  // Taken after the first round of writes, so the repeated calls must add nothing to it. The flag
  // is not repeated here: 0x102 differs from the stored 2 and would be written again.
  const long before = flash_changes();
  std::string log = output_of([&] {
    EXPECT_EQ(kqhal_SetEmrgSysNetParam(&net), 1);
    EXPECT_EQ(kqhal_SetEmrgSysFtpParam(&ftp), 1);
    EXPECT_EQ(kqhal_SetEmrgSysDescFile("/mnt/sd/upd.ini"), 1);
  });
  EXPECT_EQ(flash_changes(), before);
  EXPECT_TRUE(has_line(log, "INFO", "No Need To Set EmrgSys Net Parm! ", "kqhal_SetEmrgSysNetParam")) << log;
  EXPECT_TRUE(has_line(log, "INFO", "No Need To Set EmrgSys Ftp Parm! ", "kqhal_SetEmrgSysFtpParam")) << log;
  EXPECT_TRUE(has_line(log, "INFO", "No Need To Set EmrgSys Desc File! ", "kqhal_SetEmrgSysDescFile")) << log;

  EmrgNetParam net_back{};
  EmrgFtpParam ftp_back{};
  char path[64] = {};
  uint8_t flag = 0;
  log = output_of([&] {
    EXPECT_EQ(kqhal_GetEmrgSysNetParam(&net_back), 1);
    EXPECT_EQ(kqhal_GetEmrgSysFtpParam(&ftp_back), 1);
    EXPECT_EQ(kqhal_GetEmrgSysDescFile(path, sizeof path), 1);
    EXPECT_EQ(kqhal_GetEmrgSysFlag(&flag), 1);
  });
  // The whole block is compared, so the password must come back too, although no expected line
  // mentions it.
  EXPECT_EQ(memcmp(&net_back, &net, sizeof net), 0);
  EXPECT_EQ(memcmp(&ftp_back, &ftp, sizeof ftp), 0);
  EXPECT_STREQ(path, "/mnt/sd/upd.ini");
  EXPECT_EQ(flag, 2);  // the low byte
  EXPECT_TRUE(has_line(log, "INFO", "Get EmrgSys Net Parm. Apn=internet.example,User=dialer", "kqhal_GetEmrgSysNetParam"))
      << log;
  EXPECT_TRUE(
      has_line(log, "INFO", "Get EmrgSys Ftp Parm. Addr=192.0.2.7,Port=2121,User=uploader", "kqhal_GetEmrgSysFtpParam"))
      << log;
  EXPECT_TRUE(has_line(log, "INFO", "Get EmrgSys Desc File. Path: /mnt/sd/upd.ini", "kqhal_GetEmrgSysDescFile"));
  EXPECT_TRUE(has_line(log, "INFO", "Get EmrgSys Flag. Flag=2", "kqhal_GetEmrgSysFlag"));

  // Settings that differ in the password alone are new settings: written.
  EmrgFtpParam new_pwd = ftp;
  // put() writes no NUL, so the old password is cleared first and none of it can trail behind the
  // new one.
  memset(new_pwd.Pwd, 0, sizeof new_pwd.Pwd);
  put(new_pwd.Pwd, "ftp-secret-2");
  const long before_pwd = flash_changes();
  log = output_of([&] { EXPECT_EQ(kqhal_SetEmrgSysFtpParam(&new_pwd), 1); });
  EXPECT_TRUE(has_line(log, "INFO", "Set EmrgSys Ftp Parm Done.", "kqhal_SetEmrgSysFtpParam")) << log;
  // Asks for more changes, not for a fixed number, since how many flash operations one store takes
  // is not what is tested here.
  EXPECT_GT(flash_changes(), before_pwd);
  // Read from the record itself, so the check does not depend on the matching Get call.
  EXPECT_EQ(text_of(payload().FtpPwd), "ftp-secret-2");

  // The flag compares the whole int: 0x102 against a stored 2 is not equal.
  log = output_of([&] { EXPECT_EQ(kqhal_SetEmrgSysFlag(2), 1); });
  // Passing 2 finds the stored 2, so the flag also survived the FTP write in between: storing one
  // setting carries the others over.
  EXPECT_TRUE(has_line(log, "INFO", "No Need To Set EmrgSys Flag!", "kqhal_SetEmrgSysFlag")) << log;
}

// A stored path needs its length plus one byte in the caller's buffer. If it does not fit, the
// call fails with result 0, unlike a default name that does not fit, where the result is 1.
TEST_F(EmergencyRecords, DescriptorPathAgainstTheBuffer) {
  const std::string forty(40, 'p');
  output_of([&] { ASSERT_EQ(kqhal_SetEmrgSysDescFile(forty.c_str()), 1); });
  char exact[40] = {};
  std::string log = output_of([&] { EXPECT_EQ(kqhal_GetEmrgSysDescFile(exact, sizeof exact), 0); });
  EXPECT_TRUE(has_line(log, "ERR", "Invalid parameter, Len=40-40", "kqhal_GetEmrgSysDescFile")) << log;
  // All 40 bytes stay zero, so no part of the path is handed out on failure.
  EXPECT_EQ(std::string(exact, sizeof exact), std::string(40, '\0'));
  char room[41] = {};
  // One byte more, for the NUL, and the same path comes back whole.
  output_of([&] { EXPECT_EQ(kqhal_GetEmrgSysDescFile(room, sizeof room), 1); });
  EXPECT_EQ(std::string(room), forty);

  // The longest path accepted; LengthLimits shows that 256 characters are refused.
  const std::string longest(255, 'q');
  output_of([&] { ASSERT_EQ(kqhal_SetEmrgSysDescFile(longest.c_str()), 1); });
  EXPECT_EQ(text_of(payload().DescPath), longest);

  char buf[8];
  log = output_of([&] {
    EXPECT_EQ(kqhal_SetEmrgSysDescFile(nullptr), 0);
    EXPECT_EQ(kqhal_GetEmrgSysDescFile(nullptr, 8), 0);
    EXPECT_EQ(kqhal_GetEmrgSysDescFile(buf, 0), 0);
    EXPECT_EQ(kqhal_GetEmrgSysDescFile(buf, -1), 0);
  });
  // A null path is refused without a line, while the refused Get calls below print one line for
  // each of their three bad arguments.
  EXPECT_EQ(lines_of_func(log, "kqhal_SetEmrgSysDescFile").size(), 0u);
  EXPECT_EQ(lines_of_func(log, "kqhal_GetEmrgSysDescFile").size(), 3u);
}

// Texts at their limits stay inside their fields; a text one character
// longer is refused with the whole call: result 0, a line naming the field
// (never a password), nothing written, every stored setting kept.
TEST_F(EmergencyRecords, LengthLimits) {
  SysInfoParam around{};
  // The fill is not zero, so the checks below can see both a NUL that was really written and a
  // neighbouring field that was overwritten.
  memset(&around, 0x5A, sizeof around);  // every field filled by someone else
  preset_everywhere(around);

  EmrgNetParam net{};
  // 63 characters and a NUL exactly fill the 64 bytes of the stored field.
  put(net.Apn, std::string(63, 'a'));
  put(net.User, std::string(63, 'u'));
  put(net.Pwd, std::string(63, 'p'));
  output_of([&] { ASSERT_EQ(kqhal_SetEmrgSysNetParam(&net), 1); });
  SysInfoParam p = payload();
  // Compares the full 64 bytes, the last of which must have changed from 0x5A to NUL.
  EXPECT_EQ(std::string(p.NetApn, 64), std::string(63, 'a') + '\0');
  EXPECT_EQ(std::string(p.NetUser, 64), std::string(63, 'u') + '\0');
  EXPECT_EQ(std::string(p.NetPwd, 64), std::string(63, 'p') + '\0');
  EXPECT_EQ(p.Reserved0[59], 0x5A);  // the neighbours before and after
  EXPECT_EQ(static_cast<uint8_t>(p.FtpAddr[0]), 0x5A);

  EmrgFtpParam ftp{};
  put(ftp.Addr, std::string(127, 'h'));
  // The limit comes from the record's 32-byte field, not from the caller's block, whose user field
  // is wider.
  put(ftp.User, std::string(31, 'u'));
  put(ftp.Pwd, std::string(31, 'p'));
  ftp.Port = -1;
  output_of([&] { ASSERT_EQ(kqhal_SetEmrgSysFtpParam(&ftp), 1); });
  p = payload();
  EXPECT_EQ(std::string(p.FtpAddr, 128), std::string(127, 'h') + '\0');
  // The record's address field has 256 bytes, twice what the caller can supply. The upper half
  // must be cleared, or the old fill would remain behind the new address.
  EXPECT_EQ(std::string(p.FtpAddr + 128, 128), std::string(128, '\0'));
  // The port is signed in the caller's block and unsigned in the record, so -1 is stored as all
  // ones and must read back as -1 below.
  EXPECT_EQ(p.FtpPort, 0xFFFFFFFFu);
  EXPECT_EQ(std::string(p.FtpUser, 32), std::string(31, 'u') + '\0');
  EXPECT_EQ(std::string(p.FtpPwd, 32), std::string(31, 'p') + '\0');
  EXPECT_EQ(static_cast<uint8_t>(p.DescPath[0]), 0x5A);
  EmrgFtpParam ftp_back{};
  output_of([&] { EXPECT_EQ(kqhal_GetEmrgSysFtpParam(&ftp_back), 1); });
  EXPECT_EQ(text_of(ftp_back.Addr), std::string(127, 'h'));
  EXPECT_EQ(ftp_back.Port, -1);

  const std::string longest_path(255, 'q');
  output_of([&] { ASSERT_EQ(kqhal_SetEmrgSysDescFile(longest_path.c_str()), 1); });
  EXPECT_EQ(text_of(payload().DescPath), longest_path);

  // Each row makes one text one character too long (passwords with a text
  // the line must not show) and leaves the rest as stored.
  const std::string secret = "Secret-9d1e";
  // Padded to the exact limit, 11 + 53 = 64 characters here and 11 + 21 = 32 below, so each is one
  // too long. The secret stands in front, so even a line that printed only the start of the
  // password would be caught.
  const std::string net_pwd = secret + std::string(64 - secret.size(), 'n');
  const std::string ftp_pwd = secret + std::string(32 - secret.size(), 'f');
  // Each call works on its own copy of the valid block and spoils one field, so the message must
  // name that field and a row cannot affect the next.
  const struct {
    const char* what;
    std::function<int()> call;
    const char* func;
    const char* message;
  } rows[] = {
      {"APN", [&] { EmrgNetParam n = net; put(n.Apn, std::string(64, 'A')); return kqhal_SetEmrgSysNetParam(&n); },
       "kqhal_SetEmrgSysNetParam", "Invalid parameter, Apn too long"},
      {"net user", [&] { EmrgNetParam n = net; put(n.User, std::string(64, 'U')); return kqhal_SetEmrgSysNetParam(&n); },
       "kqhal_SetEmrgSysNetParam", "Invalid parameter, User too long"},
      {"net password", [&] { EmrgNetParam n = net; put(n.Pwd, net_pwd); return kqhal_SetEmrgSysNetParam(&n); },
       "kqhal_SetEmrgSysNetParam", "Invalid parameter, Pwd too long"},
      {"FTP address", [&] { EmrgFtpParam f = ftp; put(f.Addr, std::string(128, 'H')); return kqhal_SetEmrgSysFtpParam(&f); },
       "kqhal_SetEmrgSysFtpParam", "Invalid parameter, Addr too long"},
      {"FTP user", [&] { EmrgFtpParam f = ftp; put(f.User, std::string(32, 'U')); return kqhal_SetEmrgSysFtpParam(&f); },
       "kqhal_SetEmrgSysFtpParam", "Invalid parameter, User too long"},
      {"FTP password", [&] { EmrgFtpParam f = ftp; put(f.Pwd, ftp_pwd); return kqhal_SetEmrgSysFtpParam(&f); },
       "kqhal_SetEmrgSysFtpParam", "Invalid parameter, Pwd too long"},
      {"descriptor path", [&] { return kqhal_SetEmrgSysDescFile(std::string(256, 'r').c_str()); },
       "kqhal_SetEmrgSysDescFile", "Invalid parameter, Path too long"},
      {"very long path", [&] { return kqhal_SetEmrgSysDescFile(std::string(5000, 'r').c_str()); },
       "kqhal_SetEmrgSysDescFile", "Invalid parameter, Path too long"},
  };
  // Taken after the valid settings were stored; all the refused rows together must leave both the
  // record and the change count as they are here.
  const SysInfoParam stored_before = payload();
  const long before = flash_changes();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    int result = 1;
    std::string log = output_of([&] { result = row.call(); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(has_line(log, "ERR", row.message, row.func)) << log;
    // Checked for each row, though only the password rows contain the secret.
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
  EXPECT_EQ(flash_changes(), before) << "nothing written";
  const SysInfoParam stored_after = payload();
  // The whole record is compared, so a refused call may not store its other, valid fields either.
  EXPECT_EQ(memcmp(&stored_after, &stored_before, sizeof stored_before), 0);

  // A stored address that does not fit the caller's block is not copied.
  around.FtpAddr[255] = '\0';
  // The address is now 255 characters of 0x5A with a NUL in the last byte, too long for the
  // caller's 128. Get still returns 1 but leaves the address empty instead of handing out a
  // shortened host name.
  preset_everywhere(around, 50);
  EmrgFtpParam wide{};
  output_of([&] { EXPECT_EQ(kqhal_GetEmrgSysFtpParam(&wide), 1); });
  EXPECT_EQ(text_of(wide.Addr), "");
}

// Fields another party filled to their whole width, with no NUL: the
// getters hand out every character (the caller's blocks are as wide, or
// wider), and a setter given a shorter text that starts the same way
// stores it, since the field does not hold it.
TEST_F(EmergencyRecords, FieldsFilledToTheirWholeWidth) {
  SysInfoParam stored_param{};
  put(stored_param.NetApn, std::string(64, 'a'));
  put(stored_param.NetUser, std::string(64, 'u'));
  put(stored_param.NetPwd, std::string(64, 'p'));
  put(stored_param.FtpAddr, "ftp.example");
  put(stored_param.FtpUser, std::string(32, 'v'));
  put(stored_param.FtpPwd, std::string(32, 'q'));
  preset_everywhere(stored_param, 30);

  EmrgNetParam net{};
  EmrgFtpParam ftp{};
  output_of([&] {
    EXPECT_EQ(kqhal_GetEmrgSysNetParam(&net), 1);
    EXPECT_EQ(kqhal_GetEmrgSysFtpParam(&ftp), 1);
  });
  EXPECT_EQ(std::string(net.Apn, 64), std::string(64, 'a'));
  EXPECT_EQ(std::string(net.User, 64), std::string(64, 'u'));
  EXPECT_EQ(std::string(net.Pwd, 64), std::string(64, 'p'));
  EXPECT_EQ(text_of(ftp.User), std::string(32, 'v'));
  EXPECT_EQ(text_of(ftp.Pwd), std::string(32, 'q'));

  EmrgNetParam shorter{};
  put(shorter.Apn, std::string(63, 'a'));
  put(shorter.User, std::string(63, 'u'));
  put(shorter.Pwd, std::string(63, 'p'));
  long before = flash_changes();
  std::string log = output_of([&] { EXPECT_EQ(kqhal_SetEmrgSysNetParam(&shorter), 1); });
  EXPECT_FALSE(has_line(log, "INFO", "No Need To Set EmrgSys Net Parm! ", "kqhal_SetEmrgSysNetParam")) << log;
  EXPECT_GT(flash_changes(), before);
  SysInfoParam p = payload();
  EXPECT_EQ(std::string(p.NetApn, 64), std::string(63, 'a') + '\0');
  EXPECT_EQ(std::string(p.NetPwd, 64), std::string(63, 'p') + '\0');

  EmrgFtpParam shorter_ftp{};
  put(shorter_ftp.Addr, "ftp.example");
  put(shorter_ftp.User, std::string(31, 'v'));
  put(shorter_ftp.Pwd, std::string(31, 'q'));
  before = flash_changes();
  log = output_of([&] { EXPECT_EQ(kqhal_SetEmrgSysFtpParam(&shorter_ftp), 1); });
  EXPECT_FALSE(has_line(log, "INFO", "No Need To Set EmrgSys Ftp Parm! ", "kqhal_SetEmrgSysFtpParam")) << log;
  EXPECT_GT(flash_changes(), before);
  EXPECT_EQ(std::string(payload().FtpUser, 32), std::string(31, 'v') + '\0');
}

// Every line the emergency-system calls print, across the library, with
// passwords in the caller's blocks, in the record, unterminated users in
// front of them, and the build's default password.
TEST_F(EmergencyRecords, NoPasswordInAnyLine) {
  // Four different texts, so that a password from the caller's block and one from the record are
  // both recognised wherever they turn up.
  const std::string net_pwd = "NetPw-1f9c", ftp_pwd = "FtpPw-77ab";
  const std::string stored_net_pwd = "Stored-NetPw-3e", stored_ftp_pwd = "Stored-FtpPw-4d";
  std::string all;

  EmrgNetParam net{};
  put(net.Apn, "apn");
  put(net.User, std::string(63, 'u'));
  put(net.Pwd, net_pwd);
  EmrgFtpParam ftp{};
  put(ftp.Addr, "ftp.example");
  ftp.Port = 21;
  put(ftp.User, std::string(64, 'v'));  // fills its field, the password follows: refused
  put(ftp.Pwd, ftp_pwd);
  all += output_of([&] {
    // Called twice to collect both the line for a store and the one for unchanged settings.
    // Results are not checked in this test, which is about the printed lines.
    kqhal_SetEmrgSysNetParam(&net);
    kqhal_SetEmrgSysNetParam(&net);
    kqhal_SetEmrgSysFtpParam(&ftp);
    kqhal_SetEmrgSysFtpParam(&ftp);
    EmrgNetParam net_back{};
    EmrgFtpParam ftp_back{};
    kqhal_GetEmrgSysNetParam(&net_back);
    kqhal_GetEmrgSysFtpParam(&ftp_back);
  });

  // Another party stored users that fill their fields right up to the
  // passwords.
  SysInfoParam stored_param{};
  put(stored_param.NetApn, "apn");
  // Without a NUL in the user field, an unbounded "%s" would run on into the password stored
  // behind it. The FTP user below is set up the same way with 32 characters.
  put(stored_param.NetUser, std::string(64, 'w'));
  put(stored_param.NetPwd, stored_net_pwd);
  put(stored_param.FtpAddr, "ftp.example");
  put(stored_param.FtpUser, std::string(32, 'x'));
  put(stored_param.FtpPwd, stored_ftp_pwd);
  preset_everywhere(stored_param, 40);
  EmrgNetParam net_back{};
  EmrgFtpParam ftp_back{};
  all += output_of([&] {
    kqhal_GetEmrgSysNetParam(&net_back);
    kqhal_GetEmrgSysFtpParam(&ftp_back);
  });
  EXPECT_EQ(text_of(net_back.Pwd), stored_net_pwd);  // handed over, just not printed
  EXPECT_EQ(text_of(ftp_back.Pwd), stored_ftp_pwd);

  // The defaults, on an erased partition.
  for (uint32_t block = kSysInfoFirstBlock; block < kSysInfoFirstBlock + kSlots; ++block) {
    // Erased NAND reads as 0xFF. Overwriting the first page of each slot's block makes the records
    // stored above disappear, so the next call falls back to the defaults.
    flash.chip().preset_page(block * kPagesPerBlock, std::vector<uint8_t>(kPage, 0xFF));
  }
  EmrgFtpParam defaults{};
  all += output_of([&] { kqhal_GetEmrgSysFtpParam(&defaults); });
  // The default port proves that the defaults were really used; otherwise the default password
  // would never have been at stake.
  ASSERT_EQ(defaults.Port, 7990);

  // Guards against an empty pass: if little or nothing was captured, the search below would find
  // no password and prove nothing.
  ASSERT_GT(lines_of(all).size(), 20u);
  std::vector<std::string> secrets = {net_pwd, ftp_pwd, stored_net_pwd, stored_ftp_pwd};
  // Added only when it is not empty, because an empty search text is found in any line and would
  // fail them all.
  if (defaults.Pwd[0] != '\0') secrets.push_back(text_of(defaults.Pwd));
  for (const std::string& line : lines_of(all)) {
    for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST_F(EmergencyRecords, RefusedArgumentsAndNoPartition) {
  std::string log = output_of([&] {
    EXPECT_EQ(kqhal_SetEmrgSysNetParam(nullptr), 0);
    EXPECT_EQ(kqhal_GetEmrgSysNetParam(nullptr), 0);
    EXPECT_EQ(kqhal_SetEmrgSysFtpParam(nullptr), 0);
    EXPECT_EQ(kqhal_GetEmrgSysFtpParam(nullptr), 0);
    EXPECT_EQ(kqhal_GetEmrgSysFlag(nullptr), 0);
  });
  for (const char* func : {"kqhal_SetEmrgSysNetParam", "kqhal_GetEmrgSysNetParam", "kqhal_SetEmrgSysFtpParam",
                           "kqhal_GetEmrgSysFtpParam", "kqhal_GetEmrgSysFlag"}) {
    EXPECT_TRUE(has_line(log, "ERR", "Invalid parameter", func)) << func;
  }
  // The null checks come before the partition is opened, so refused calls never touch the device.
  EXPECT_EQ(board->count("/dev/mtd3", "open"), 0);

  sim::ScopedBoard bare;  // no "sys.info" on this board
  EmrgNetParam net{};
  EmrgFtpParam ftp{};
  char path[32] = {};
  uint8_t flag;
  // Without the partition the Get calls fail with 0. The defaults are for a partition that opens
  // but holds no usable setting, not for one that is absent.
  log = output_of([&] {
    EXPECT_EQ(kqhal_SetEmrgSysNetParam(&net), 0);
    EXPECT_EQ(kqhal_GetEmrgSysNetParam(&net), 0);
    EXPECT_EQ(kqhal_SetEmrgSysFtpParam(&ftp), 0);
    EXPECT_EQ(kqhal_GetEmrgSysFtpParam(&ftp), 0);
    EXPECT_EQ(kqhal_SetEmrgSysDescFile("x"), 0);
    EXPECT_EQ(kqhal_GetEmrgSysDescFile(path, sizeof path), 0);
    EXPECT_EQ(kqhal_SetEmrgSysFlag(1), 0);
    EXPECT_EQ(kqhal_GetEmrgSysFlag(&flag), 0);
  });
  // The wording differs between the calls: the Set calls name sys.info, the Get calls do not, and
  // some texts end in a space. Each is therefore spelt out as printed.
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen sys.info Err", "kqhal_SetEmrgSysNetParam")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen Err ", "kqhal_GetEmrgSysNetParam")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen sys.info Err ", "kqhal_SetEmrgSysFtpParam")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen Err ", "kqhal_GetEmrgSysFtpParam")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen sys.info Err ", "kqhal_SetEmrgSysDescFile")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen Err ", "kqhal_GetEmrgSysDescFile")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen sys.info Err", "kqhal_SetEmrgSysFlag")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen Err", "kqhal_GetEmrgSysFlag")) << log;
  EXPECT_EQ(bare->open_descriptors(), 0u);
}

}  // namespace
}  // namespace kqhal::mtd_test
