/* The start-up anchor: a static C program that does nothing, linked as the
   suite's programs are, so that what they cost beyond it is their own. */
int main(void)
{
    return 0;
}
