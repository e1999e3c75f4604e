list(APPEND schema_sources rig.cpp smart.cpp smart_model.cpp learn_state.cpp)
