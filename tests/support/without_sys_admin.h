// Runs a call as a caller without CAP_SYS_ADMIN on the real kernel: on a
// thread of its own whose effective capabilities lack it (capabilities
// belong to a thread, so the rest of the process keeps its own).
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace kqhal::test {

// Runs `call` on a thread without CAP_SYS_ADMIN and waits for it.
inline void without_sys_admin(const std::function<void()>& call) {
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    call();
  }).join();
}

}  // namespace kqhal::test
