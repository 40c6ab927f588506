// One handler for each maintenance command word. A handler returns the program's exit code.
#pragma once

#include "installer/cli/options.h"

namespace wzk::command {

using Handler = int(Session& session, const Arguments& arguments);

constexpr char kNotOffline[] = "cannot set offline digital mode!";
constexpr char kMissingParameters[] = "missing parameter(s)!";

// Opens the port, takes the module offline and lets it settle. False after logging the failure.
bool take_offline(Session& session);

// module_commands.cpp: the module's state and its factory partition.
Handler reboot, status, version, get_flash_data, esn, get_ico_usn, discover_ports;
Handler get_fw_switch, set_fw_switch, force_efs_rebuild, erase_cust_backup;

// data_commands.cpp: its NV data and backups.
Handler cnv_backup, cnv_restore, get_imei, set_imei, read_nv, list_nv_items;
Handler cefs_backup, cefs_restore, check_cefs_backup, cust_backup, dump_cust;

// file_commands.cpp: its file systems.
Handler test, list_folder, erase_folder, check_modem_fs, clean_lwm2m, clean_coredump;
Handler write_file_ext, qz_inject, write_file, read_file;

// package_commands.cpp: the package and CNV files.
Handler dump_toc, get_wzk_info, sku_cstm, cnv_dump, get_cust_info, extract_defaults_from_cnv;

}  // namespace wzk::command
