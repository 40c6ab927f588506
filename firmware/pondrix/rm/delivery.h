// Hands a record to a program's receiver, and waits until the program has dealt with it.
#pragma once

#include "pondrix/rm/owner.h"

namespace pondrix {

// To the owner's receiver for the record's family. Gives the program's result, or
// KVAX_REQIND_ERROR_NOT_SERVED when there is no receiver.
int32_t kvax_rm_deliver(DeliveryKind kind, Owner& owner, KVAX_RM_REQUEST& record);

// Sends an indication. Either buffer may be null; the sizes are written into them.
int32_t kvax_rm_ind(FamilyId family, uint16_t subfamily, void* request, uint16_t request_size,
                    void* response, uint16_t response_size, Owner* owner);

// Frees whoever waits for the reply of an owner that has ended.
void abort_deliveries(Owner& owner);

}  // namespace pondrix
