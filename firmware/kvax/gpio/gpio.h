// What the firmware offers beyond a program's calls.
#pragma once

#include "kvax/gpio.h"

int32_t kvax_gpio_get_cfg(int32_t handle, KVAX_GPIO_CFG* config);
int32_t kvax_gpio_set_cfg(int32_t handle, const KVAX_GPIO_CFG* config);
// `count` request numbers follow, then as many values. Gives 0 or -1.
int32_t kvax_gpio_multi_ioctl(int32_t handle, uint32_t count, ...);
// 1 when every item was known, 0 otherwise; the known ones are applied all the same.
int32_t kvax_gpio_apply_config_items(KVAX_GPIO_CFG* config, uint32_t count,
                                     const uint32_t* requests, const uintptr_t* values);
