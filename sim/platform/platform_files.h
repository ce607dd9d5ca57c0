// Board builders for the files the board's drivers and kernel publish for
// platform controls: kernel module version files, /proc/version with or
// without the board kernel's "kernel=" build field, the usb-storage
// fault-tolerance parameter, the serial driver's
// RS-485 parameters and /proc/meminfo. Each writes what the kernel shows,
// sysfs values with their trailing newline; tests overwrite or remove files
// with the Board fixtures for odd cases.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kqhal::sim {

class Board;

// "/sys/module/<module>/version" holding `version` and a newline, the
// year-month-day text a board module publishes ("2021-06-17"). Returns the
// file's path.
std::string add_module_version(Board& board, std::string_view module, std::string_view version);

// "/proc/version": the banner of the board's 3.0.8 kernel; with `build` it
// ends in the board kernel's " kernel=0x%08x" field, without it reads as a
// stock kernel's does.
void write_proc_version(Board& board, std::optional<uint32_t> build);

// The usb-storage module's "sd_fault_tolerance" parameter holding `value`,
// in "/sys/module/usb_storage/parameters/", and the driver's "module" link
// "/sys/bus/usb/drivers/usb-storage/module" leading there, as sysfs shows a
// driver's module. Returns the parameter's path through the driver link.
std::string add_usb_storage_fault_tolerance(Board& board, std::string_view value = "0\n");

// The six RS-485 parameters of the "nvt_serial" module, in the driver's
// order: rts_port_index, rts_gpio_num, rts_gpio_active_high,
// delay_rts_before_send, delay_rts_after_send, rs485_rx_during_tx.
inline constexpr std::array<const char*, 6> kRs485Parameters = {
    "rts_port_index",        "rts_gpio_num",         "rts_gpio_active_high",
    "delay_rts_before_send", "delay_rts_after_send", "rs485_rx_during_tx"};
inline constexpr char kNvtSerialParameterDir[] = "/sys/module/nvt_serial/parameters/";
void add_nvt_serial_parameters(Board& board, const std::array<int, 6>& values = {});

// "/proc/meminfo" in the kernel's layout, beginning with MemTotal.
void write_meminfo(Board& board, uint64_t total_kb, uint64_t free_kb = 0);

}  // namespace kqhal::sim
