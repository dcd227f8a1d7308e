"""Prints what ctest runs of a unittest module, one name a line in source
order: each test method (Class.test_name) of a class that shares nothing
between its cases, else the class as a whole (one with setUpClass, one that
inherits cases from another class of the module, or when the module has a
setUpModule). Read from the source, without importing it: importing a suite
runs the programs under test. A class counts when it derives from a
TestCase or from a class of the module that counts, or has test methods."""
import ast
import sys

tree = ast.parse(open(sys.argv[1], encoding="utf-8").read(), sys.argv[1])
module_fixture = any(
    isinstance(n, ast.FunctionDef) and n.name in ("setUpModule", "load_tests")
    for n in tree.body)
classes = []
for node in tree.body:
    if not isinstance(node, ast.ClassDef):
        continue
    bases = {ast.unparse(b).rsplit(".", 1)[-1] for b in node.bases}
    methods = [f.name for f in node.body
               if isinstance(f, (ast.FunctionDef, ast.AsyncFunctionDef))]
    tests = [m for m in methods if m.startswith("test")]
    local = bases & set(classes)
    if not (tests or "TestCase" in bases or local):
        continue
    classes.append(node.name)
    shared = module_fixture or local or bases - {"TestCase"} or any(
        m in ("setUpClass", "tearDownClass") for m in methods)
    if shared or not tests:
        print(node.name)
    else:
        for test in tests:
            print(f"{node.name}.{test}")
