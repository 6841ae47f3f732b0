#pragma once
// A throw-away user whose password the real sudo checks on every call, for
// tests that must see what sudo itself does. Made under the machine lock.
#include <sys/types.h>

#include <string>

namespace test_kit {

// Makes `name` (removing first what an interrupted run left of it) with
// `password`, and a sudo rule that lets it run anything as root but
// remembers no password; removes both again at the end. Needs root.
struct SudoTestUser {
    std::string name;
    std::string problem;  // why the user could not be made; empty when it was
    uid_t uid = 0;
    gid_t gid = 0;

    SudoTestUser(const std::string& user_name, const std::string& password);
    ~SudoTestUser();
    SudoTestUser(const SudoTestUser&) = delete;
    SudoTestUser& operator=(const SudoTestUser&) = delete;
};

// In a child that is about to do the test's work: becomes `user`. False
// when it could not.
bool become(const SudoTestUser& user);

}  // namespace test_kit
