// A private thread pool with a fixed number of threads and a cleanup group,
// for deferred work that must stay bounded and can be drained.
#pragma once

#include <functional>

#include "Platform/Thread/ThreadPoolApi.h"

class ThreadPool {
 public:
  explicit ThreadPool(int threads);
  // Closes the cleanup group and the pool without waiting for or cancelling
  // work; owners that must not leave work behind call Drain first.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs the function once on the pool: a work object made in the pool's
  // environment, submitted and closed at once.
  void Submit(std::function<void()> function);
  // Cancels the callbacks not yet started and waits for the running ones.
  void Drain();

  PTP_POOL m_pool;
  TP_CALLBACK_ENVIRON m_environment;
  PTP_CLEANUP_GROUP m_cleanupGroup;
};

// The program-wide pool of 16 threads, built while the program loads and
// built already for any reader during the load.
ThreadPool& GetProgramThreadPool();
