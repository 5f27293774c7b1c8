// The target that precompiles the GoogleTest headers for every test
// executable (CMakeLists.txt, target_precompile_headers REUSE_FROM).
