#pragma once

// Gives the pages of freed heap memory back to the system. After a flood the
// lines that waited for the view are freed by the thousand, but the heap keeps
// their pages while anything above them is still in use.
void ReleaseFreedHeap();
