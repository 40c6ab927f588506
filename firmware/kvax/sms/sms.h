// What the firmware offers beyond the customer calls.
#pragma once

#include "kvax/sms.h"

// Ends the handle of a program that stops: at once when it is idle, else when the last awaited
// answer has come. No event reaches its callback any more. 1, or 0 for an unknown handle.
KVAX_RESULT_E kvax_sms_release(KVAX_SMS_HANDLE handle);

// Whether a handle other than `own` takes incoming messages: its owner then acknowledges the
// messages handed over to it, and `own` leaves them to it.
bool kvax_sms_others_take_incoming(KVAX_SMS_HANDLE own);
