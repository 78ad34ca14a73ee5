# The soak's short form, against the hub program (or, before it exists, the hub's connection
# handling on a bare listener). Not under the sanitizers: it is about a real build's
# behaviour over time, and the benchmark programs are not built there.
if(MURMELO_BENCH AND NOT MURMELO_SANITIZE AND TARGET murmelo_hub_core)
  if(TARGET murmelo_hub)
    set(soak_hub --hub $<TARGET_FILE:murmelo_hub>)
  else()
    set(soak_hub --hub $<TARGET_FILE:hub_server> --bench)
  endif()
  add_test(NAME soak_short COMMAND soak ${soak_hub} --seconds 20)
  set_tests_properties(soak_short PROPERTIES RUN_SERIAL TRUE TIMEOUT 240
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
