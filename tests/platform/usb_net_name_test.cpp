// USB network interface names from the sysfs tree of "hiusb-ehci.0": which
// adapter places are looked at, which interface wins, and the messages.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "kqhal.h"
#include "platform/log_messages.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"

namespace kqhal {
namespace {

using test::LogCapture;
using test::messages;
using Messages = std::vector<std::string>;

// Places simulated network interfaces at chosen USB ports and checks which name the lookup
// returns, what it logs and how much of the caller's buffer it touches. An entry gives the
// interface number, the root port and the hub port, with 0 for an adapter plugged straight into
// the root port. The lookup counts its ports from 0 while root ports count from 1, so usbport 0
// belongs to root port 1. Arguments out of range and a null buffer are tested apart, because they
// must be turned away before any file is looked at.
struct Interface {
  int index, root_port, hub_port;
};

TEST(UsbNetName, FindsTheInterfaceOfTheAdapterAtItsPlace) {
  const std::string none0 = "error:hub_level:0,usbport:0, phyHubPort:0 has no usb_net device !\n";
  struct Case {
    int level;
    unsigned usbport, hubport;
    std::vector<Interface> present;
    int result;
    std::string name;
    Messages logged;
  } cases[] = {
      {0, 1, 0, {{1, 2, 0}}, 0, "usb1", {"hub_level:0;usbport:1;usbnet dev_name:usb1\n"}},
      {0, 0, 0, {{0, 1, 0}, {1, 1, 0}}, 0, "usb0", {"hub_level:0;usbport:0;usbnet dev_name:usb0\n"}},
      {0, 0, 9, {{1, 1, 0}}, 0, "usb1", {"hub_level:0;usbport:0;usbnet dev_name:usb1\n"}},  // hub port unused
      {0, 0, 0, {{0, 2, 0}, {0, 1, 3}}, -1, "", {none0}},  // another root port; behind the hub
      {0, 0, 0, {{2, 1, 0}}, -1, "", {none0}},  // only usb0 and usb1 are looked for
      {1, 0, 3, {{1, 1, 3}}, 0, "usb1", {"hub_level:1;usbport:0;phyHubPort:3;usbnet dev_name:usb1\n"}},
      {1, 1, 4, {{0, 2, 4}}, 0, "usb0", {"hub_level:1;usbport:1;phyHubPort:4;usbnet dev_name:usb0\n"}},
      {1, 0, 1, {{0, 1, 0}, {0, 1, 2}}, -1, "",
       {"error:hub_level:1,usbport:0, phyHubPort:1 has no usb_net device !\n"}},
  };
  for (const auto& c : cases) {
    // Each case gets a new board, otherwise interfaces of earlier cases would still be found.
    sim::ScopedBoard board;
    // In the case {1, 1, 4} the adapter sits at root port 2, hub port 4, and usb0 is found there.
    // Where usb0 and usb1 share a place, usb0 wins.
    for (const auto& i : c.present) sim::add_usb_net_interface(*board, i.index, i.root_port, i.hub_port);
    char name[8];
    // The filling shows how far the call writes: "usb0" and its terminator take bytes 0 to 4, so
    // byte 5 must still be 'X'.
    memset(name, 'X', sizeof name);
    LogCapture log(core::kDebug);
    EXPECT_EQ(kqHalGetUsbNetName(c.level, c.usbport, c.hubport, name), c.result) << c.level << c.usbport << c.hubport;
    if (c.result == 0) {
      EXPECT_STREQ(name, c.name.c_str());
      EXPECT_EQ(name[5], 'X') << "five characters written, no more";
    } else {
      EXPECT_EQ(name[0], 'X') << "nothing written";
    }
    EXPECT_EQ(messages(log), c.logged);
    EXPECT_TRUE(board->shell().history().empty()) << "existence is tested without the shell";
  }
}

TEST(UsbNetName, OtherPlacesAreParameterErrors) {
  struct Case {
    int level;
    unsigned usbport, hubport;
    std::string logged;
  } cases[] = {
      {1, 0, 5, "param error, hub_level:1([0-1]),usbport:0([0-1]),phyHubPort:5([1-4])\n"},
      {1, 0, 0, "param error, hub_level:1([0-1]),usbport:0([0-1]),phyHubPort:0([1-4])\n"},
      {2, 0, 1, "param error, hub_level:2([0-1]),usbport:0([0-1]),phyHubPort:1([1-4])\n"},
      {-1, 0, 1, "param error, hub_level:-1([0-1]),usbport:0([0-1]),phyHubPort:1([1-4])\n"},
      {0, 2, 0, "param error, hub_level:0([0-1]),usbport:2([0-1]),phyHubPort:0([1-4])\n"},
      {1, 0xFFFFFFFF, 1, "param error, hub_level:1([0-1]),usbport:-1([0-1]),phyHubPort:1([1-4])\n"},
  };
  sim::ScopedBoard board;
  // Root ports 1 to 3 all carry interfaces, so usbport 2, which would be root port 3, is refused
  // for its range and not for lack of an adapter.
  for (int k = 0; k < 2; ++k) {
    for (int port = 1; port <= 3; ++port) sim::add_usb_net_interface(*board, k, port, 0);
  }
  // The message prints the unsigned port as a signed number, so 0xFFFFFFFF appears as -1. Adding 1
  // to that port would wrap round to 0, so the range has to be checked on the port as given.
  for (const auto& c : cases) {
    char name[8] = "keep";
    LogCapture log(core::kDebug);
    EXPECT_EQ(kqHalGetUsbNetName(c.level, c.usbport, c.hubport, name), -1);
    EXPECT_EQ(messages(log), Messages{c.logged});
    EXPECT_STREQ(name, "keep");
  }
  // No path was tested for existence, so the arguments are judged before the tree is searched.
  EXPECT_EQ(board->count("", "access"), 0);
}

TEST(UsbNetName, NullBufferIsRefusedSilently) {
  sim::ScopedBoard board;
  sim::add_usb_net_interface(*board, 0, 1, 0);
  LogCapture log(core::kDebug);
  EXPECT_EQ(kqHalGetUsbNetName(0, 0, 0, nullptr), -1);
  // These numbers are out of range as well, and would log a parameter error with a real buffer.
  // The silence shows that the null check comes first.
  EXPECT_EQ(kqHalGetUsbNetName(7, 7, 7, nullptr), -1);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace kqhal
