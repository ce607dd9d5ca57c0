// The request numbers and record sizes of the guest's kernel, as the
// kernel's own code sees them: compiled by the kernel's build system with
// the guest kernel's headers and configuration, for its architecture. Each
// DEFINE leaves "->NAME VALUE" in the assembler output, which
// kernel_abi.sh turns into the lines of the guest's /etc/kernel_abi.txt
// (the kernel's asm-offsets do the same). Nothing of it runs. The ABI test
// of the guest compares these with what the library sends.
#include <linux/fs.h>
#include <linux/kbuild.h>
#include <linux/stddef.h>
#include <mtd/mtd-abi.h>
#include <scsi/sg.h>

#define SIZE(record) DEFINE(sizeof_##record, sizeof(struct record))
#define FIELD(record, field) DEFINE(offsetof_##record##_##field, offsetof(struct record, field))

void kernel_abi(void);
void kernel_abi(void) {
  // MTD character devices
  DEFINE(MEMERASE, MEMERASE);
  DEFINE(MEMWRITEOOB, MEMWRITEOOB);
  DEFINE(MEMREADOOB, MEMREADOOB);
  DEFINE(ECCGETSTATS, ECCGETSTATS);
  DEFINE(MEMWRITE, MEMWRITE);
  SIZE(erase_info_user);
  SIZE(mtd_oob_buf);
  FIELD(mtd_oob_buf, ptr);
  SIZE(mtd_write_req);
  FIELD(mtd_write_req, usr_data);
  FIELD(mtd_write_req, usr_oob);
  FIELD(mtd_write_req, mode);
  SIZE(mtd_ecc_stats);
  // block devices
  DEFINE(BLKGETSIZE64, BLKGETSIZE64);
  DEFINE(BLKGETSIZE, BLKGETSIZE);
  DEFINE(BLKSSZGET, BLKSSZGET);
  DEFINE(BLKFLSBUF, BLKFLSBUF);
  // the SCSI generic pass-through: its request number holds no size, so
  // the record's layout is all there is to agree on
  DEFINE(SG_IO, SG_IO);
  SIZE(sg_io_hdr);
  FIELD(sg_io_hdr, interface_id);
  FIELD(sg_io_hdr, cmd_len);
  FIELD(sg_io_hdr, dxfer_len);
  FIELD(sg_io_hdr, dxferp);
  FIELD(sg_io_hdr, cmdp);
  FIELD(sg_io_hdr, sbp);
  FIELD(sg_io_hdr, timeout);
  FIELD(sg_io_hdr, usr_ptr);
  FIELD(sg_io_hdr, status);
  FIELD(sg_io_hdr, host_status);
  FIELD(sg_io_hdr, resid);
  FIELD(sg_io_hdr, info);
}
