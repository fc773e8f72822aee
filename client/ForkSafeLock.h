// A lock that a forked child finds free. A thread of the parent may hold it at
// the moment another thread forks; in the child that thread does not exist, so
// the child must not wait for it. Every live lock is in a registry that the fork
// handlers walk: the child starts each one afresh. Whatever the lock guarded must
// itself be fit for the child (the client transport gives a child its own
// connection).
//
//   ktmox::client::ForkSafeLock lock;
//   std::lock_guard<ktmox::client::ForkSafeLock> held(lock);
#pragma once

#include <pthread.h>

namespace ktmox::client {

class ForkSafeLock {
public:
    ForkSafeLock();
    ~ForkSafeLock();
    ForkSafeLock(const ForkSafeLock&) = delete;
    ForkSafeLock& operator=(const ForkSafeLock&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    static void PrepareFork();
    static void ParentAfterFork();
    static void ChildAfterFork();

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    ForkSafeLock* prev_ = nullptr;
    ForkSafeLock* next_ = nullptr;
};

}  // namespace ktmox::client
