// The RS-485 direction control of the board's serial driver: six decimal
// parameters of the "nvt_serial" module, always handled in this order.
#include <stddef.h>

#include "kqhal.h"

namespace {

constexpr char kParameterDir[] = "/sys/module/nvt_serial/parameters/";
constexpr const char* kParameters[] = {"rts_port_index",        "rts_gpio_num",         "rts_gpio_active_high",
                                       "delay_rts_before_send", "delay_rts_after_send", "rs485_rx_during_tx"};
constexpr size_t kParameterCount = sizeof kParameters / sizeof kParameters[0];

}  // namespace

extern "C" int KqHalSerialPortRs485Set(int rts_port_index, int rts_gpio_num, int rts_gpio_active_high,
                                       int delay_rts_before_send, int delay_rts_after_send,
                                       int rs485_rx_during_tx) {
  const int values[kParameterCount] = {rts_port_index,        rts_gpio_num,         rts_gpio_active_high,
                                       delay_rts_before_send, delay_rts_after_send, rs485_rx_during_tx};
  for (size_t i = 0; i < kParameterCount; ++i) {
    // A missing parameter answers 0 (after its message) and does not stop the rest.
    if (write_sys_value_int(kParameterDir, kParameters[i], values[i]) < 0) return -1;
  }
  return 0;
}

extern "C" int KqHalSerialPortRs485Get(int* rts_port_index, int* rts_gpio_num, int* rts_gpio_active_high,
                                       int* delay_rts_before_send, int* delay_rts_after_send,
                                       int* rs485_rx_during_tx) {
  int* const outputs[kParameterCount] = {rts_port_index,        rts_gpio_num,         rts_gpio_active_high,
                                         delay_rts_before_send, delay_rts_after_send, rs485_rx_during_tx};
  for (size_t i = 0; i < kParameterCount; ++i) {
    if (read_sys_value_int(kParameterDir, kParameters[i], outputs[i]) != 0) return -1;
  }
  return 0;
}
