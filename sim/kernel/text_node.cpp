/*
 * Serves the text a callback produces as a read-only device. The node checks the access mode and
 * gives each open its own copy of the callback, and the open file keeps one rendered text and a
 * position that read and lseek share.
 */
#include "sim/kernel/text_node.h"

#include <fcntl.h>
#include <string.h>

#include <algorithm>

namespace kqhal::sim {
namespace {


class TextFile : public OpenDevice {
 public:
  // render_ must stay declared before text_, which is initialised by calling it. This first text
  // gives SEEK_END a size before any read.
  explicit TextFile(std::function<std::string()> render) : render_(std::move(render)), text_(render_()) {}
  ssize_t read(void* buf, size_t len) override {
    if (pos_ == 0) text_ = render_();
    // lseek may leave the position past the end; this test keeps the subtraction below from
    // wrapping.
    if (pos_ >= text_.size()) return 0;
    size_t n = std::min(len, text_.size() - pos_);
    memcpy(buf, text_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const void*, size_t) override { return fail(EIO); }
  off64_t lseek(off64_t off, int whence) override {
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(pos_)
                                        : whence == SEEK_END ? static_cast<off64_t>(text_.size()) : -1;
    // An unknown whence has base -1 and fails here.
    if (base < 0 || base + off < 0) return fail(EINVAL);
    pos_ = static_cast<size_t>(base + off);
    return static_cast<off64_t>(pos_);
  }

 private:
  std::function<std::string()> render_;
  std::string text_;
  size_t pos_ = 0;
};

class TextNode : public DeviceNode {
 public:
  explicit TextNode(std::function<std::string()> render) : render_(std::move(render)) {}
  std::unique_ptr<OpenDevice> open(int flags) override {
    if ((flags & O_ACCMODE) != O_RDONLY) return errno = EACCES, nullptr;
    return std::make_unique<TextFile>(render_);
  }

 private:
  std::function<std::string()> render_;
};

}  // namespace

std::shared_ptr<DeviceNode> make_text_node(std::function<std::string()> render) {
  return std::make_shared<TextNode>(std::move(render));
}

}  // namespace kqhal::sim
