// The Access Control object: which server may do what with which object instance.
#pragma once

#include "lwm2m/client/client.h"

namespace lwm2m {

struct Lwm2mAclEntry {
  struct Right {
    int32_t server;  // 0 stands for every server that has no entry of its own.
    Operations operations;
  };

  int32_t instance;
  int32_t object_id = 0;
  int32_t object_instance_id = 0;  // kMaxId for the right to create instances.
  int32_t owner = 0;
  Vector<Right> rights;
};

bool define_acl_object(Lwm2mCoreContext& core);

// The rights that the settings ask for at the start.
bool grant_initial_rights(Lwm2mCoreContext& core, uint16_t short_server_id_base);

bool is_allowed(Lwm2mCoreContext& core, uint16_t short_server_id, Operations operation,
                const Path& path);

// Deletes the Access Control instances of an instance, or of all instances of an object.
void revoke_rights(Lwm2mCoreContext& core, const Path& path);

}  // namespace lwm2m
