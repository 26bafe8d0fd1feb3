add_executable(test_net_send
  ${CMAKE_CURRENT_LIST_DIR}/EncodingTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ErrorTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IntTextTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TcpClientTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UdpSenderTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MulticastTest.cpp
)
target_link_libraries(test_net_send PRIVATE kal_net GTest::gtest_main)
# Test names end in the row name; the row values stay out of them.
gtest_discover_tests(test_net_send DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)

# Connects that must get no answer run again in a network namespace of their
# own (only lo, with a default route over it); skipped where namespaces are not allowed.
add_test(NAME net_private_net
  COMMAND ${PROJECT_SOURCE_DIR}/tests/ui/in-private-net.sh $<TARGET_FILE:test_net_send>
          --gtest_filter=*PrivateNet*)
set_tests_properties(net_private_net PROPERTIES SKIP_RETURN_CODE 77)
