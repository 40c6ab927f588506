#include "records/i2c.h"

#include "pondrix/families/families.h"

namespace pondrix {
namespace {

using namespace kvax::rm::i2c;

constexpr Subfamily kvax_i2c_dispatcher_req_priv[] = {
    open_device<kvax_i2c_open, kvax_i2c_close>(kOpen),
    close_device<kvax_i2c_close>(kClose),
    on_handle<kvax_i2c_ioctl, &Ioctl::request, &Ioctl::config>(kIoctl),
    on_handle<kvax_i2c_read, &DeviceRead::data, &DeviceRead::length>(kRead),
    on_handle<kvax_i2c_write, &DeviceWrite::data, &DeviceWrite::length>(kWrite),
};

}  // namespace

constexpr Family kI2cFamily{KVAX_RM_FAMILY_I2C, kvax_i2c_dispatcher_req_priv};

}  // namespace pondrix
