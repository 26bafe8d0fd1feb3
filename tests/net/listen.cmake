add_executable(test_net_listen
  ${CMAKE_CURRENT_LIST_DIR}/Watchdog.h
  ${CMAKE_CURRENT_LIST_DIR}/DirectDeliveryTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EmptyDatagramsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HandOffTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LineReaderTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ListenerTest.cpp
)
target_link_libraries(test_net_listen PRIVATE kal_net GTest::gtest_main)
# Test names end in the row name; the row values stay out of them.
gtest_discover_tests(test_net_listen DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)
