// The file of accounts: accepted contents, refused contents with their messages, and changes.
#include "login/accounts.h"
#include "login/private_file.h"
#include "plain_scram.h"
#include "qor/qor.h"
#include "support/platform.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace qor::control;
using fault = account_list::fault;

std::string last_error(uint32* number = nullptr) {
    qorString text;
    const uint32 found = qorGetLastError(text);
    if (number != nullptr)
        *number = found;
    return text.Text();
}

uint32 last_number() {
    uint32 number;
    last_error(&number);
    return number;
}

struct parsed {
    bool done;
    unsigned line;
    fault what;
};

parsed parse(const std::string& text, account_list& out) {
    parsed result;
    result.done = out.parse(text, result.line, result.what);
    return result;
}

void expect_fault(const std::string& text, unsigned line, fault what) {
    account_list list;
    const parsed result = parse(text, list);
    EXPECT_FALSE(result.done) << text;
    EXPECT_EQ(result.line, line) << text;
    EXPECT_EQ(result.what, what) << text;
    EXPECT_TRUE(list.names().empty());
}

const std::string ada = plain_scram::account("ada", "secret");
const std::string bob = plain_scram::account("bob", "other", 5000);

TEST(account_list, lines_and_comments) {
    account_list list;
    const std::string text = "# Who may come in\n\n" + ada + "#" + bob + bob;
    ASSERT_TRUE(parse(text, list).done);
    EXPECT_EQ(list.names(), (std::vector<std::string>{"ada", "bob"}));
    EXPECT_EQ(list.format(), text);
    ASSERT_NE(list.find("bob"), nullptr);
    EXPECT_EQ(list.find("bob")->iterations, 5000u);
    EXPECT_EQ(list.find("bo"), nullptr);
    EXPECT_EQ(list.find(""), nullptr);
    EXPECT_TRUE(parse("", list).done);
    EXPECT_TRUE(list.names().empty());
}

TEST(account_list, other_ends_of_lines) {
    account_list list;
    const std::string plain = ada + bob;
    std::string other = plain;
    for (std::size_t at = 0; (at = other.find('\n', at)) != other.npos; at += 2)
        other.insert(at, "\r");
    ASSERT_TRUE(parse(other, list).done);
    EXPECT_EQ(list.format(), plain);
    ASSERT_TRUE(parse(plain.substr(0, plain.size() - 1), list).done);
    EXPECT_EQ(list.format(), plain);
}

TEST(account_list, faults_are_told_with_their_line) {
    expect_fault("ada\n", 1, fault::no_colon);
    expect_fault("\n# x\nada", 3, fault::no_colon);
    expect_fault(ada + ":" + ada.substr(4), 2, fault::bad_name);
    expect_fault("a\tb" + ada.substr(3), 1, fault::bad_name);
    expect_fault(" " + ada, 1, fault::bad_name);
    expect_fault(std::string(256, 'x') + ada.substr(3), 1, fault::bad_name);
    expect_fault(ada + "ada:\n", 2, fault::bad_verifier);
    expect_fault(ada + "eve:SCRAM-SHA-1" + ada.substr(17), 2, fault::bad_verifier);
    expect_fault(ada.substr(0, ada.size() - 1) + " \n", 1, fault::bad_verifier);
    expect_fault(ada + bob + ada, 3, fault::twice);
    account_list list;
    EXPECT_TRUE(parse(std::string(255, 'x') + ada.substr(3), list).done);
}

TEST(account_list, changes_leave_the_rest_as_it_is) {
    account_list list;
    ASSERT_TRUE(parse("# first\n" + ada + "# second\n" + bob + "# third\n", list).done);
    qor::crypto::verifier made;
    ASSERT_TRUE(qor::crypto::make_verifier("new", 4096, "salt", made));
    const std::string form = qor::crypto::format_verifier(made);
    list.set("ada", made);
    EXPECT_EQ(list.format(), "# first\nada:" + form + "\n# second\n" + bob + "# third\n");
    EXPECT_TRUE(list.remove("ada"));
    EXPECT_FALSE(list.remove("ada"));
    EXPECT_EQ(list.format(), "# first\n# second\n" + bob + "# third\n");
    EXPECT_EQ(list.find("bob")->iterations, 5000u);
    list.set("eve", made);
    EXPECT_EQ(list.format(), "# first\n# second\n" + bob + "# third\neve:" + form + "\n");
    EXPECT_EQ(list.find("eve")->salt, "salt");
}

TEST(account_list, what_accounts_look_like) {
    account_list list;
    EXPECT_TRUE(list.looks().empty());
    ASSERT_TRUE(parse("# none\n" + ada + bob + plain_scram::account("eve", "x"), list).done);
    EXPECT_EQ(list.looks(), (std::map<account_list::look, unsigned>{{{4096, 16}, 2}, {{5000, 16}, 1}}));
}

TEST(account_list, ten_thousand_lines) {
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += "user" + std::to_string(i) + ada.substr(3);
    account_list list;
    ASSERT_TRUE(parse(text, list).done);
    EXPECT_EQ(list.names().size(), 10000u);
    EXPECT_NE(list.find("user9999"), nullptr);
}

class debug_users : public testing::Test {
protected:
    std::string text() const { return qor::test::read_file(m_path); }

    std::vector<std::string> names() {
        qorStringArray all;
        EXPECT_TRUE(qorGetDebugUsers(m_path.c_str(), all)) << last_error();
        std::vector<std::string> out;
        for (uint32 i = 0; i < all.GetCount(); ++i)
            out.push_back(all[i]);
        return out;
    }

    void fails(bool done, uint32 number) {
        EXPECT_FALSE(done);
        EXPECT_EQ(last_number(), number) << last_error();
    }

    qor::test::temp_folder m_folder;
    const std::string m_path = m_folder / "folder/of/its/own/users";
    const char* const m_file = m_path.c_str();
};

TEST_F(debug_users, come_change_and_go) {
    ASSERT_TRUE(qorAddDebugUser(m_file, "ada", "secret")) << last_error();
    const std::string first = text();
    const std::string key = qor::test::read_file(m_path + ".key");
    EXPECT_TRUE(key.starts_with("-----BEGIN PRIVATE KEY-----\n")) << key;
    ASSERT_EQ(first.substr(0, 4), "ada:");
    EXPECT_TRUE(qorVerifyPassword("secret", first.substr(4, first.size() - 5).c_str())) << last_error();

    ASSERT_TRUE(qorAddDebugUser(m_file, "bob", "other"));
    EXPECT_EQ(names(), (std::vector<std::string>{"ada", "bob"}));
    EXPECT_EQ(text().substr(0, first.size()), first);
    EXPECT_EQ(qor::test::read_file(m_path + ".key"), key);

    ASSERT_TRUE(qorChangeDebugUser(m_file, "ada", "another"));
    const std::string second = text().substr(4, text().find('\n') - 4);
    EXPECT_TRUE(qorVerifyPassword("another", second.c_str()));
    EXPECT_FALSE(qorVerifyPassword("secret", second.c_str()));

    ASSERT_TRUE(qorRemoveDebugUser(m_file, "ada"));
    EXPECT_EQ(names(), (std::vector<std::string>{"bob"}));
    ASSERT_TRUE(qorRemoveDebugUser(m_file, "bob"));
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(text(), "");
}

TEST_F(debug_users, what_is_refused) {
    qorStringArray all;
    fails(qorGetDebugUsers(m_file, all), qorError_accounts_missing);
    fails(qorRemoveDebugUser(m_file, "ada"), qorError_accounts_missing);
    fails(qorChangeDebugUser(m_file, "ada", "x"), qorError_accounts_missing);
    ASSERT_TRUE(qorAddDebugUser(m_file, "ada", "secret"));
    const std::string before = text();
    fails(qorAddDebugUser(m_file, "ada", "x"), qorError_user_exists);
    fails(qorChangeDebugUser(m_file, "eve", "x"), qorError_no_such_user);
    fails(qorRemoveDebugUser(m_file, "eve"), qorError_no_such_user);
    fails(qorAddDebugUser(m_file, "eve", ""), qorError_empty_password);
    fails(qorChangeDebugUser(m_file, "ada", ""), qorError_empty_password);
    fails(qorAddDebugUser(m_file, "eve", "a\tb"), qorError_bad_password);
    for (const std::string& name :
         {std::string(), std::string("a:b"), std::string("a\nb"), std::string("\x7f"), std::string("a\xc2\x85"),
          std::string("#x"), std::string(" x"), std::string("x "), std::string(256, 'x')})
        fails(qorAddDebugUser(m_file, name.c_str(), "x"), qorError_bad_user_name);
    fails(qorAddDebugUser(m_file, nullptr, "x"), qorError_invalid_argument);
    fails(qorAddDebugUser(m_file, "x", nullptr), qorError_invalid_argument);
    fails(qorRemoveDebugUser(m_file, nullptr), qorError_invalid_argument);
    EXPECT_EQ(text(), before);
    EXPECT_TRUE(qorAddDebugUser(m_file, std::string(255, 'x').c_str(), "x"));
    EXPECT_TRUE(qorAddDebugUser(m_file, "J\xc3\xb6rg, = $", "x"));
}

TEST_F(debug_users, a_damaged_file_stays_as_it_is) {
    ASSERT_TRUE(qorAddDebugUser(m_file, "ada", "secret"));
    std::string reason;
    const std::string damaged = text() + "eve:what\n";
    ASSERT_TRUE(write_private_file(m_path, damaged, reason));
    fails(qorAddDebugUser(m_file, "bob", "x"), qorError_accounts_bad_line);
    EXPECT_NE(last_error().find("Line 2"), std::string::npos) << last_error();
    EXPECT_NE(last_error().find(m_path), std::string::npos);
    fails(qorRemoveDebugUser(m_file, "ada"), qorError_accounts_bad_line);
    EXPECT_EQ(text(), damaged);
    ASSERT_TRUE(write_private_file(m_path + ".key", "no key\n", reason));
    accounts listener;
    qor::crypto::key_pointer key;
    ASSERT_TRUE(write_private_file(m_path, ada, reason) && listener.open(m_file));
    EXPECT_FALSE(listener.open_key(key));
    EXPECT_EQ(last_number(), qorError_server_key_unusable) << last_error();
    EXPECT_EQ(qor::test::read_file(m_path + ".key"), "no key\n");
}

// No change is lost, and readers see complete files only.
TEST_F(debug_users, many_at_once) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([this, i] {
            for (int round = 0; round < 2; ++round)
                EXPECT_TRUE(qorAddDebugUser(m_file, ("user" + std::to_string(2 * i + round)).c_str(), "x"))
                    << last_error();
        });
    for (std::thread& each : threads)
        each.join();
    EXPECT_EQ(names().size(), 8u);
    const std::filesystem::path folder = std::filesystem::path(m_path).parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2); // no other file remains
}

TEST_F(debug_users, a_listener_makes_the_key_where_there_is_none) {
    std::string reason;
    ASSERT_TRUE(write_private_file(m_path, ada, reason));
    accounts listener;
    qor::crypto::key_pointer first;
    qor::crypto::key_pointer second;
    ASSERT_TRUE(listener.open(m_file));
    ASSERT_TRUE(listener.open_key(first)) << last_error();
    ASSERT_TRUE(listener.open_key(second));
    EXPECT_EQ(EVP_PKEY_eq(first.get(), second.get()), 1);
}

} // namespace
