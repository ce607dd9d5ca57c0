// A board saved into a directory and loaded again, in one process: what a
// library call changed on the flash (spare bytes and bad-block marks
// included), on the disks, in the file tree and in the module list comes
// back, and what no one wrote stays out of the images.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "kqhal.h"
#include "os/kernel.h"
#include "sim/board_store.h"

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

TEST_F(BoardStoreTest, FlashDisksTreeAndModulesSurviveSaveAndLoad) {
  std::vector<uint8_t> page(2048), spare(64, 0xFF);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i ^ 0x5A);
  for (uint8_t i = 2; i < 40; ++i) spare[i] = i;  // the free spare bytes
  {
    auto live = load_board(dir_);
    NandChip& chip = live->flash->chip();
    ASSERT_EQ(chip.program(13 * 64 + 3, page.data(), spare.data(), 0, 64), 0);
    chip.mark_bad(40);
    live->usb.disk->medium().write(4096 * 512, page.data(), page.size());
    live->board->write_file("/sys/module/usb_storage/parameters/sd_fault_tolerance", "1\n");
    live->modules->load("usb-storage");
    save_board(*live, dir_);
  }
  auto live = load_board(dir_);
  NandChip& chip = live->flash->chip();
  auto data = chip.page_data(13 * 64 + 3);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), data.begin()));
  auto stored_spare = chip.page_spare(13 * 64 + 3);
  EXPECT_TRUE(std::equal(spare.begin() + 2, spare.begin() + 40, stored_spare.begin() + 2));
  // The ECC codes came along: the page reads back clean through the ECC.
  std::vector<uint8_t> read(2048);
  EccEvents events;
  ASSERT_EQ(chip.read((13 * 64 + 3) * 2048ull, read.data(), read.size(), events), 0);
  EXPECT_EQ(events.corrected + events.failed, 0u);
  EXPECT_TRUE(chip.is_bad(30));  // made bad at the factory
  EXPECT_TRUE(chip.is_bad(40));  // marked later, found by the boot scan
  EXPECT_FALSE(chip.is_bad(41));
  std::vector<uint8_t> back(page.size());
  live->usb.disk->medium().read(4096 * 512, back.data(), back.size());
  EXPECT_EQ(back, page);
  EXPECT_EQ(live->usb.disk->chunks_in_use(), 1u);  // nothing else was loaded as data
  EXPECT_EQ(live->board->read_file("/sys/module/usb_storage/parameters/sd_fault_tolerance"), "1\n");
  EXPECT_TRUE(live->modules->loaded("usb_storage"));
  // The library finds the module loaded, as lsmod shows it.
  os::ScopedKernel scope(*live->board);
  EXPECT_EQ(kqHalIsLoad(0x501), 1);
}

TEST_F(BoardStoreTest, DiskImagesAreSparseAndCheckedOnLoad) {
  struct stat st{};
  ASSERT_EQ(stat((dir_ / "disks" / "sata.img").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), BoardPlan{}.sata.sectors * 512);
  EXPECT_EQ(st.st_blocks, 0);
  // An image of another size than the board's description says is refused.
  fs::resize_file(dir_ / "disks" / "usb.img", 4096);
  EXPECT_THROW(load_board(dir_), BoardStoreError);
}

TEST_F(BoardStoreTest, DescriptionErrorsNameTheProblem) {
  EXPECT_THROW(init_board(dir_), BoardStoreError);  // already a board
  std::ofstream(dir_ / "board.json") << "{\"sata\": 1}";
  try {
    load_board(dir_);
    FAIL() << "a broken board.json loaded";
  } catch (const BoardStoreError& e) {
    EXPECT_NE(std::string(e.what()).find("board.json"), std::string::npos) << e.what();
  }
  EXPECT_THROW(load_board(dir_.parent_path() / "none"), BoardStoreError);
}

}  // namespace
}  // namespace kqhal::sim
