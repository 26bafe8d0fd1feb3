add_executable(test_net_send
  ${CMAKE_CURRENT_LIST_DIR}/EncodingTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ErrorTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IntTextTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TcpClientTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UdpSenderTest.cpp
)
target_link_libraries(test_net_send PRIVATE kal_net GTest::gtest_main)
gtest_discover_tests(test_net_send DISCOVERY_MODE PRE_TEST)
