import { configure } from '@testing-library/react';

// The suite runs beside heavy builds and other test programs; a first render
// under jsdom can take longer than the library's one-second default wait.
configure({ asyncUtilTimeout: 5000 });
