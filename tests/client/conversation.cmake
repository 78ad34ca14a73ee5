# The desk's conversation on plain data: no window, no platform layer.
murmelo_test(desk_conversation_tests SOURCES ConversationTest.cpp LIBS murmelo_desk_conversation)
