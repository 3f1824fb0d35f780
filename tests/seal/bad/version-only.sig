vantrell release seal 1
