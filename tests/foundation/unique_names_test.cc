/*
 * Matches generated ids and names against regular expressions and checks that they differ, with
 * four threads racing for names to show that no number is handed out twice.
 */
#include "foundation/unique_names.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <mutex>
#include <set>
#include <thread>

namespace LURNA {
namespace {

TEST(UniqueNamesTest, UniqueIdIsAVersion4Uuid) {
  const boost::regex uuid(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  std::string bare = MakeUniqueId("");
  EXPECT_TRUE(boost::regex_match(bare, uuid)) << bare;
  std::string prefixed = MakeUniqueId("Random");
  ASSERT_EQ(prefixed.rfind("Random_", 0), 0u);
  EXPECT_TRUE(boost::regex_match(prefixed.substr(7), uuid)) << prefixed;
  EXPECT_NE(MakeUniqueId(""), MakeUniqueId(""));
}

TEST(UniqueNamesTest, UniqueNameCountsUpAcrossThreads) {
  const boost::regex form(R"(lu_\d{14}_(\d+)\.dat)");
  boost::smatch m;
  std::string first = MakeUniqueName("lu", ".dat");
  ASSERT_TRUE(boost::regex_match(first, m, form)) << first;
  // The match holds iterators into first and m is reused below, so the number is taken out now.
  long long n1 = std::stoll(m[1]);
  std::string second = MakeUniqueName("lu", ".dat");
  ASSERT_TRUE(boost::regex_match(second, m, form));
  EXPECT_EQ(std::stoll(m[1]), n1 + 1);

  std::mutex mutex;
  std::set<std::string> numbers;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        std::string name = MakeUniqueName("x", "");
        std::lock_guard lock(mutex);
        // Only the part from the last underscore on is kept, so a change in the 14 digits before
        // it cannot hide a repeated number. The lock guards the set, not the naming call.
        numbers.insert(name.substr(name.rfind('_')));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(numbers.size(), 1000u);
}

}  // namespace
}  // namespace LURNA
