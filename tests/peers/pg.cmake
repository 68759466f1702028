# A PostgreSQL server on 127.0.0.1 for the tests that need one (fixture "pg"). The setup test starts a
# fresh cluster below the build tree and writes its connection setting to peers/pg/connection there;
# tests read that file. The cleanup test stops the server and removes the cluster.
set(ORVANA_PG_FIXTURE_DIR "${CMAKE_BINARY_DIR}/peers/pg")
add_test(NAME peer_pg_start COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/pg-fixture" start "${ORVANA_PG_FIXTURE_DIR}")
set_tests_properties(peer_pg_start PROPERTIES FIXTURES_SETUP pg LABELS "pg" TIMEOUT 120)
add_test(NAME peer_pg_stop COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/pg-fixture" stop "${ORVANA_PG_FIXTURE_DIR}")
set_tests_properties(peer_pg_stop PROPERTIES FIXTURES_CLEANUP pg LABELS "pg" TIMEOUT 120)
