/*
 * Wraps a POSIX named semaphore as a lock whose value is 1 when free and 0 when taken, with no
 * waiting when it is taken.
 */
#include "platform/named_semaphore.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/shared_memory.h"

namespace LURNA::platform {
namespace {

sem_t* Handle(void* handle) { return static_cast<sem_t*>(handle); }

}  // namespace

std::unique_ptr<NamedSemaphore> NamedSemaphore::Open(const std::string& name, std::string* error) {
  const std::string system_name = "/" + PerUserName(name);
  // The mode and the value 1 apply only when this call creates the semaphore; an existing one
  // keeps its value, so opening never frees a lock that is taken.
  sem_t* handle = ::sem_open(system_name.c_str(), O_CREAT, S_IRUSR | S_IWUSR, 1);
  if (handle == SEM_FAILED) {
    if (error) *error = system_name + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(handle));
}

NamedSemaphore::~NamedSemaphore() { ::sem_close(Handle(handle_)); }

bool NamedSemaphore::TryTake() {
  int rc;
  do {
    rc = ::sem_trywait(Handle(handle_));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void NamedSemaphore::Release() {
  int value = 1;
  if (::sem_getvalue(Handle(handle_), &value) == 0 && value == 0) ::sem_post(Handle(handle_));
}

}  // namespace LURNA::platform
