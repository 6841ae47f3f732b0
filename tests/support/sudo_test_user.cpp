// Making and removing the real-sudo test user.
#include "support/sudo_test_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <variant>

#include "linux/process/command_runner.h"
#include "support/files.h"
#include "support/machine_lock.h"
#include "support/temp_dir.h"

namespace test_kit {

namespace {

std::string sudoers_file_of(const std::string& name) { return "/etc/sudoers.d/" + name; }

bool succeeded(const CommandOutcome& outcome)
{
    const auto* result = std::get_if<CommandResult>(&outcome);
    return result != nullptr && result->exit_code == 0;
}

void remove_user(const std::string& name)
{
    ::unlink(sudoers_file_of(name).c_str());
    // The tickets sudo keeps for the user.
    ::unlink(("/run/sudo/ts/" + name).c_str());
    run_command("userdel", {"--force", name}, InheritInput{}, CaptureOutput{});
}

// A sudoers file that sudo rejects would lock everyone out of sudo, so it is
// checked before it is put in place.
std::string make_user(const std::string& name, const std::string& password)
{
    if (!succeeded(run_command("useradd", {"--no-create-home", "--shell", "/usr/sbin/nologin", name}, InheritInput{},
                               CaptureOutput{}))) {
        return "useradd failed";
    }
    // chpasswd reads the password on its standard input, not from its arguments.
    if (!succeeded(run_command("chpasswd", {}, TextInput{name + ":" + password + "\n"}, CaptureOutput{}))) {
        return "chpasswd failed";
    }
    const TempDir dir;
    const std::string draft = dir.file("sudoers");
    write_file(draft, "Defaults:" + name + " timestamp_timeout=0\n" + name + " ALL=(ALL:ALL) ALL\n", 0440);
    if (!succeeded(run_command("visudo", {"-cf", draft}, InheritInput{}, CaptureOutput{}))) {
        return "visudo rejected the sudoers file";
    }
    write_file(sudoers_file_of(name), read_file(draft), 0440);
    return {};
}

}  // namespace

SudoTestUser::SudoTestUser(const std::string& user_name, const std::string& password) : name(user_name)
{
    problem = hold_machine_lock();
    if (!problem.empty()) return;
    remove_user(name);
    problem = make_user(name, password);
    if (!problem.empty()) return;
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr) {
        problem = "the new user is not in the user database";
        return;
    }
    uid = entry->pw_uid;
    gid = entry->pw_gid;
}

SudoTestUser::~SudoTestUser() { remove_user(name); }

bool become(const SudoTestUser& user)
{
    return ::initgroups(user.name.c_str(), user.gid) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

}  // namespace test_kit
