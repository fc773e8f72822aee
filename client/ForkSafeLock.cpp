#include "ForkSafeLock.h"

namespace ktmox::client {

namespace {

// Held across fork() by the handlers, so that the child finds the list whole.
pthread_mutex_t g_registryLock = PTHREAD_MUTEX_INITIALIZER;
ForkSafeLock* g_registryHead = nullptr;
pthread_once_t g_forkHandlersOnce = PTHREAD_ONCE_INIT;

}  // namespace

ForkSafeLock::ForkSafeLock() {
    pthread_once(&g_forkHandlersOnce, [] { pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork); });
    pthread_mutex_lock(&g_registryLock);
    next_ = g_registryHead;
    if (next_ != nullptr) next_->prev_ = this;
    g_registryHead = this;
    pthread_mutex_unlock(&g_registryLock);
}

ForkSafeLock::~ForkSafeLock() {
    pthread_mutex_lock(&g_registryLock);
    (prev_ != nullptr ? prev_->next_ : g_registryHead) = next_;
    if (next_ != nullptr) next_->prev_ = prev_;
    pthread_mutex_unlock(&g_registryLock);
    pthread_mutex_destroy(&mutex_);
}

void ForkSafeLock::PrepareFork() { pthread_mutex_lock(&g_registryLock); }

void ForkSafeLock::ParentAfterFork() { pthread_mutex_unlock(&g_registryLock); }

void ForkSafeLock::ChildAfterFork() {
    for (ForkSafeLock* l = g_registryHead; l != nullptr; l = l->next_) pthread_mutex_init(&l->mutex_, nullptr);
    pthread_mutex_unlock(&g_registryLock);
}

}  // namespace ktmox::client
