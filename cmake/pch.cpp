// The target that builds the precompiled GoogleTest and nlohmann/json
// headers which the test programs reuse (cmake/build_speed.cmake).
