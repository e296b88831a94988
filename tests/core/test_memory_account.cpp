/*
 * Tests MemoryAccount's charges and refusals, the scope that makes an account current for
 * charge_memory and load_shared, and parse_memory_override. A refusal message names the claim, its
 * size, what is left, the limit and what is held already.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/exception.h"
#include "core/memory_account.h"
#include "core/usable_memory.h"

namespace lumora {
namespace {

TEST(MemoryAccount, ChargesAgainstWhatIsLeftAndNamesWhatDoesNotFit) {
    MemoryAccount account(100u << 20);
    account.charge("Image file \"a.png\"", 60u << 20);
    EXPECT_EQ(account.available_bytes(), 40u << 20);
    try {
        // 60 MiB are held of 100, so 50 more exceed the 40 left and are refused.
        account.charge("Image file \"b.png\"", 50u << 20);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Image file \"b.png\" needs 50.0 MiB, more than the 40.0 MiB left of the 100.0 MiB of memory this "
                  "process may use (60.0 MiB held already)");
    }
    EXPECT_EQ(account.held_bytes(), 60u << 20);  // a refusal holds nothing
    account.release(60u << 20);
    // After the release the full 100 MiB are free again, so the same 50 MiB fit.
    EXPECT_NO_THROW(account.charge("Image file \"b.png\"", 50u << 20));
    EXPECT_NO_THROW(MemoryAccount(0).charge("unknown memory", 1e30));  // no bound
    // 1e30 is far above the 1 GiB limit, and even above 2^64, about 1.8e19.
    EXPECT_THROW(MemoryAccount(1u << 30).charge("a claim beyond 2^64 bytes", 1e30), Exception);
}

TEST(MemoryAccount, ScopeMakesTheAccountCurrentAndSharesWhatItLoads) {
    MemoryAccount account(1u << 20);
    {
        MemoryAccountScope scope(account);
        EXPECT_EQ(available_memory_bytes(), 1u << 20);
        charge_memory("texture", 1000);
        EXPECT_EQ(available_memory_bytes(), (1u << 20) - 1000);
        int loads = 0;
        const auto load = [&loads] {
            ++loads;
            return std::make_shared<const int>(7);
        };
        // The same key loads only once; the second call gets the same shared object back.
        const auto first = load_shared<int>("key", load);
        const auto second = load_shared<int>("key", load);
        EXPECT_EQ(first, second);
        EXPECT_EQ(loads, 1);
    }
    // Charges made through the scope stay on the account after the scope ends, and no account is
    // current any more.
    EXPECT_EQ(account.held_bytes(), 1000u);
    EXPECT_EQ(current_memory_scope(), nullptr);
}

TEST(UsableMemory, OverrideIsAByteCountWithAnOptionalBinaryUnit) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"1073741824", 1073741824u}, {"512M", 512u << 20}, {"64K", 64u << 10}, {"2G", std::uint64_t{2} << 30},
        {nullptr, std::nullopt},     {"", std::nullopt},   {"0", std::nullopt}, {"12MB", std::nullopt},
        {"-1", std::nullopt},        {"m", std::nullopt},  {"99999999999999999999", std::nullopt},
        {"17179869184G", std::nullopt},  // 2^64 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
        EXPECT_EQ(parse_memory_override(c.text), c.bytes);
    }
}

}  // namespace
}  // namespace lumora
