#include "records/spi.h"

#include "pondrix/families/families.h"

namespace pondrix {
namespace {

using namespace kvax::rm::spi;

// A program's completion callback goes to the family as it is, and runs on a driver task.
constexpr Subfamily kvax_spi_dispatcher_req_priv[] = {
    open_device<kvax_spi_open, kvax_spi_close>(kOpen),
    close_device<kvax_spi_close>(kClose),
    on_handle<kvax_spi_ioctl, &Ioctl::request, &Ioctl::value>(kIoctl),
    on_handle<kvax_spi_read, &DeviceRead::data, &DeviceRead::length>(kRead),
    on_handle<kvax_spi_write, &DeviceWrite::data, &DeviceWrite::length>(kWrite),
    on_handle<kvax_spi_write_read, &WriteRead::data, &WriteRead::buffer, &WriteRead::length>(
        kWriteRead),
};

}  // namespace

constexpr Family kSpiFamily{KVAX_RM_FAMILY_SPI, kvax_spi_dispatcher_req_priv};

}  // namespace pondrix
