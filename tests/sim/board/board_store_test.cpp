// A board kept in a directory, loaded in one process: what a library call
// or the board changed on the flash (spare bytes and bad-block marks
// included), on the disks, in the file tree and in the module list is in
// the directory at once, with nothing saved, and a second load of the same
// directory sees it while the first is still running.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "kqhal.h"
#include "os/kernel.h"
#include "sim/board/board_store.h"

namespace kqhal::sim {
namespace {
namespace fs = std::filesystem;

class BoardStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kqhal-store-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = fs::path(pattern) / "board";
    BoardPlan plan;
    plan.usb.sectors = 65536;
    plan.factory_bad_blocks = {30};
    init_board(dir_, plan);
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  fs::path dir_;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i ^ seed);
  return v;
}

TEST_F(BoardStoreTest, WritesAreInTheDirectoryWhileTheWriterStillRuns) {
  const std::vector<uint8_t> page = pattern(2048, 0x5A);
  std::vector<uint8_t> spare(64, 0xFF);
  for (uint8_t i = 2; i < 40; ++i) spare[i] = i;  // the free spare bytes
  auto writer = load_board(dir_);
  auto reader = load_board(dir_);
  NandChip& chip = writer->flash->chip();
  ASSERT_EQ(chip.program(13 * 64 + 3, page.data(), spare.data(), 0, 64), 0);
  chip.mark_bad(40);
  ASSERT_EQ(writer->usb.disk->medium().write(4096 * 512, page.data(), page.size()), 0);
  writer->board->write_file("/sys/module/usb_storage/parameters/sd_fault_tolerance", "1\n");
  ASSERT_EQ(writer->board->shell().run("insmod /lib/modules/3.0.8/usb/usb-storage.ko").exit_code, 0);

  // The other process's view, with the writer still running.
  NandChip& seen = reader->flash->chip();
  EXPECT_EQ(seen.page_data(13 * 64 + 3), page);
  const std::vector<uint8_t> seen_spare = seen.page_spare(13 * 64 + 3);
  EXPECT_TRUE(std::equal(spare.begin() + 2, spare.begin() + 40, seen_spare.begin() + 2));
  // The ECC codes came along: the page reads back clean through the ECC.
  std::vector<uint8_t> read(2048);
  EccEvents events;
  ASSERT_EQ(seen.read((13 * 64 + 3) * 2048ull, read.data(), read.size(), events), 0);
  EXPECT_EQ(read, page);
  EXPECT_EQ(events.corrected + events.failed, 0u);
  EXPECT_EQ(seen.page_spare(40 * 64)[0], 0x00) << "the marker is on the flash";
  std::vector<uint8_t> back(page.size());
  ASSERT_EQ(reader->usb.disk->medium().read(4096 * 512, back.data(), back.size()), 0);
  EXPECT_EQ(back, page);
  EXPECT_EQ(reader->board->read_file("/sys/module/usb_storage/parameters/sd_fault_tolerance"), "1\n");
  EXPECT_TRUE(reader->modules->loaded("usb_storage"));
  EXPECT_NE(reader->board->shell().run("lsmod").output.find("usb_storage"), std::string::npos);
  {
    os::ScopedKernel scope(*reader->board);
    EXPECT_EQ(kqHalIsLoad(0x501), 1) << "the library finds the module loaded, as lsmod shows it";
  }
  writer.reset();
  reader.reset();

  // A later load: the bad blocks come from the boot scan, made at the
  // factory or marked since; the disk image holds only what was written.
  auto later = load_board(dir_);
  EXPECT_TRUE(later->flash->chip().is_bad(30));
  EXPECT_TRUE(later->flash->chip().is_bad(40));
  EXPECT_FALSE(later->flash->chip().is_bad(41));
  EXPECT_LE(later->usb.disk->medium().stored_bytes(), 64u * 1024) << "only the written sectors take space";
  ASSERT_EQ(later->board->shell().run("rmmod usb_storage").exit_code, 0);
  EXPECT_FALSE(load_board(dir_)->modules->loaded("usb_storage"));
}

TEST_F(BoardStoreTest, ImagesAreSparseAndOwnerOnlyAndChecked) {
  struct stat st{};
  ASSERT_EQ(stat((dir_ / "disks" / "sata.img").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), BoardPlan{}.sata.sectors * 512);
  EXPECT_EQ(st.st_blocks, 0);
  for (const fs::path& image : {dir_ / "nand.img", dir_ / "disks" / "usb.img", dir_ / "disks" / "card1.img"}) {
    ASSERT_EQ(stat(image.c_str(), &st), 0) << image;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << image;
  }
  // An image of another size than board.json says is refused, by name.
  fs::resize_file(dir_ / "disks" / "usb.img", 4096);
  try {
    load_board(dir_);
    FAIL() << "a short disk image loaded";
  } catch (const BoardStoreError& e) {
    EXPECT_NE(std::string(e.what()).find("usb.img holds 4096 bytes, not 33554432"), std::string::npos) << e.what();
  }
  EXPECT_THROW(init_board(dir_), BoardStoreError) << "already a board";
}

}  // namespace
}  // namespace kqhal::sim
