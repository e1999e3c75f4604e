kestrova_test(pipe_records
  SOURCES
    records_events_test.cpp
    records_tune_events_test.cpp
    records_corpus_test.cpp
    records_runtime_test.cpp
    records_health_test.cpp
    records_robustness_test.cpp
  DEPS kestrova_pipe)
