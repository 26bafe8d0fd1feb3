# Stress cycles, hostile peers and bad input. Each test runs in its own process
# (one ctest entry per test), so counts of descriptors and threads are its own.
add_executable(test_net_stress
  ${CMAKE_CURRENT_LIST_DIR}/StressSupport.h
  ${CMAKE_CURRENT_LIST_DIR}/StressCycleTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostileTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostileSendTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BadInputTest.cpp
)
target_link_libraries(test_net_stress PRIVATE kal_net kal_compose GTest::gtest_main)
# Test names end in the row name; the row values stay out of them.
gtest_discover_tests(test_net_stress DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)
