// A ComponentLock shared by several objects of one kind (all variant-3 chip
// objects; all sub-buses of variant-1 chips): made by its first user and
// freed by its last, so it exists exactly while someone holds it.
//
// The record is a driver-wide object (zero-initialised, no constructor).
// Adding and removing users are serialised by one driver-wide spin lock, so
// they may come from any thread at or below DISPATCH_LEVEL.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct ComponentLock;

struct SharedComponentLock {
    ComponentLock* Lock;
    ULONG Users;
};

// Counts a new user and gives it the lock, making the lock for the first
// one: 0; RES_NULL_ARG for null arguments; the allocator's code when the lock cannot be
// made (no user counted, *lock null).
RESULT SharedLock_AddUser(SharedComponentLock* shared, ComponentLock** lock);
// Counts a user off; the last one frees the lock. A record without users is
// left alone.
void SharedLock_RemoveUser(SharedComponentLock* shared);
// Number of users (tests).
ULONG SharedLock_Users(SharedComponentLock* shared);
